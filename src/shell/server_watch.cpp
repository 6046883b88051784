/*
 * A detached worker alternates between waiting on a condition variable and probing, and ends at
 * stop() or at the first probe that does not find the server. The loss goes to the main thread as
 * a queued task, so a watch reports at most once.
 */
#include "shell/server_watch.h"

#include <utility>
#include <variant>

#include "common/thread.h"

namespace drovek {
namespace {

constexpr size_t kWatchStackSize = 256 * 1024;

}  // namespace

std::shared_ptr<ServerWatch> ServerWatch::start(const toolkit::AppHandle& app,
                                                const SocketAddr& addr,
                                                std::chrono::milliseconds interval,
                                                std::function<void(const ProbeOutcome&)> on_lost) {
  auto watch = std::make_shared<ServerWatch>();
  // The closure shares ownership of the watch, so its mutex outlives a caller that drops its
  // pointer.
  const bool started = start_detached_thread(
                           [app, addr, interval, watch, on_lost = std::move(on_lost)] {
                             while (!watch->stopped_within(interval)) {
                               const ProbeOutcome found = probe_instance(addr);
                               if (std::holds_alternative<Ours>(found)) continue;
                               (void)app.queue_task([watch, on_lost, found] {
                                 // Checked again because stop() may run after the probe but before
                                 // this task.
                                 if (!watch->stopped()) on_lost(found);
                               });
                               return;
                             }
                           },
                           kWatchStackSize)
                           .ok();
  if (!started) return nullptr;
  return watch;
}

void ServerWatch::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  stop_signal_.notify_all();
}

bool ServerWatch::stopped_within(std::chrono::milliseconds interval) {
  std::unique_lock lock(mutex_);
  // The predicate makes a stop() that came before the wait count, and ignores spurious wakeups.
  return stop_signal_.wait_for(lock, interval, [this] { return stopped_; });
}

bool ServerWatch::stopped() {
  std::lock_guard lock(mutex_);
  return stopped_;
}

}  // namespace drovek
