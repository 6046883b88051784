// The control listener: the dashboard page at "/", the identity answer at
// "/api/instance", a redirect at "/redirect?to=URL", a file to download at
// "/download" and a login that sets cookies at "/login"; one thread per
// connection, "Connection: close" always.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "common/result.h"
#include "server/socket_addr.h"

namespace drovek::standin {

// What the answers are made of.
struct Site {
  std::string config_path;
  std::chrono::steady_clock::time_point started;
  std::optional<std::string> foreign;  // answer as this other service
  bool silent = false;                 // accept, then never answer
  std::string page_script;             // run by the dashboard page
  std::string download_name;           // what "/download" offers to save as
};

// A listening socket bound to `addr` (port 0 is replaced by the port the
// system chose), or the message that says why there is none.
Result<int> listen_on(SocketAddr& addr);

// Accepts connections on `listener` and answers each on its own thread.
[[noreturn]] void serve_forever(int listener, const Site& site);

}  // namespace drovek::standin
