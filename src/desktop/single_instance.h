// One shell per user session, free of the toolkit's headers: the Linux
// launcher makes its check with it before any toolkit library is loaded.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

namespace drovek::toolkit {

// What a start asks of the shell that runs already, when it hands over.
enum class Handover {
  OpenPanel,  // to open its panel
  Nothing,    // nothing: a start that opens no window (--hidden) only ends
};

// The line a start that handed over logs before it ends.
inline std::string_view handed_over_line(Handover handover) {
  return handover == Handover::OpenPanel ? "已在运行,已打开它的面板" : "已在运行";
}

class InstanceGuard {
 public:
  virtual ~InstanceGuard() = default;
};

// One shell per user session. Where the desktop does not see to that itself
// (Linux), the first start claims `app_id` on the session bus and keeps the
// guard until exit; it runs `open_panel` on the main thread whenever a later
// start asks. A later start hands over to the first one (asking it for what
// `handover` says) and is told to end. Without a session bus every start is a
// first one, with no guard.
struct InstanceClaim {
  bool handed_over = false;  // another shell runs and was asked; this one ends
  std::unique_ptr<InstanceGuard> guard;
};
InstanceClaim claim_single_instance(std::string_view app_id, Handover handover,
                                    std::function<void()> open_panel);

}  // namespace drovek::toolkit
