// One shell per user session, free of the toolkit's headers: the Linux
// launcher makes its check with it before any toolkit library is loaded.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

namespace drovek::toolkit {

class InstanceGuard {
 public:
  virtual ~InstanceGuard() = default;
};

// One shell per user session. Where the desktop does not see to that itself
// (Linux), the first start claims `app_id` on the session bus and keeps the
// guard until exit; it runs `open_panel` on the main thread whenever a later
// start asks. A later start asks the first one to open its panel and is told
// to end. Without a session bus every start is a first one, with no guard.
struct InstanceClaim {
  bool handed_over = false;  // another shell opens its panel; this one ends
  std::unique_ptr<InstanceGuard> guard;
};
InstanceClaim claim_single_instance(std::string_view app_id, std::function<void()> open_panel);

}  // namespace drovek::toolkit
