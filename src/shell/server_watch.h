// The watch over a server found running while the window shows its
// dashboard: a server this shell did not launch tells nobody when it stops,
// and the port it leaves may be taken by another program.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "server/probe.h"
#include "server/socket_addr.h"
#include "toolkit/toolkit.h"

namespace drovek {

class ServerWatch {
 public:
  // How often the server is probed: a server that stops is noticed within
  // this and a probe's limit.
  static constexpr std::chrono::milliseconds kInterval{2000};

  // Probes `addr` every `interval` on a worker of its own until a probe
  // finds something else than this user's server, which `on_lost` is told
  // on the main thread, or until stop(). Nothing when the worker cannot be
  // started. Main thread only.
  static std::shared_ptr<ServerWatch> start(const toolkit::AppHandle& app, const SocketAddr& addr,
                                            std::chrono::milliseconds interval,
                                            std::function<void(const ProbeOutcome&)> on_lost);

  // From now on nothing is probed or told. Main thread only.
  void stop();

 private:
  // Waits up to `interval` for stop(); whether it came.
  bool stopped_within(std::chrono::milliseconds interval);
  bool stopped();

  std::mutex mutex_;
  std::condition_variable stop_signal_;
  bool stopped_ = false;  // guarded by mutex_
};

}  // namespace drovek
