#include "server/readiness.h"

#include <thread>

#include "server/launched_server.h"
#include "server/probe.h"

namespace drovek {
namespace {

// Why the server was not ready, told by one more probe after the deadline.
std::string not_ready_detail(const ProbeOutcome& last) {
  if (std::holds_alternative<Ours>(last)) return "再去探一次就成功了";
  if (const auto* foreign = std::get_if<Foreign>(&last)) {
    if (foreign->server_name) {
      return "端口上回的是 " + *foreign->server_name +
             ",不是 /api/instance 的指纹 —— 随包的 sidecar 是不是旧版?";
    }
    return std::string(kNotOurInstance);
  }
  return std::string(kNothingListening);
}

}  // namespace

std::string duration_text(std::chrono::milliseconds duration) {
  const auto ms = duration.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + "s";
  return std::to_string(ms) + "ms";
}

FirstProbe first_probe_decision(const DashboardAddress& address) {
  const ProbeOutcome outcome = probe_instance(address.addr);
  if (std::holds_alternative<Ours>(outcome)) return Ready{};
  if (const auto* foreign = std::get_if<Foreign>(&outcome)) {
    const std::string detail = foreign->server_name ? "(" + *foreign->server_name + ")" : "";
    return PortTaken{address.url + " 上的不是 drovek-server" + detail +
                     "(可能有别的服务占了这个端口)"};
  }
  return LaunchNeeded{};
}

ReadyWait wait_until_ready(const DashboardAddress& address, ReadyTiming timing,
                           LaunchedServer* server) {
  const auto deadline = std::chrono::steady_clock::now() + timing.timeout;
  const auto timed_out = [&](const ProbeOutcome& last) {
    return NotReady{"drovek-server 在 " + duration_text(timing.timeout) + " 内没有在 " +
                    address.url + " 上就绪(" + not_ready_detail(last) + ")"};
  };
  while (std::chrono::steady_clock::now() < deadline) {
    const ProbeOutcome outcome = probe_instance(address.addr);
    if (std::holds_alternative<Ours>(outcome)) {
      if (server != nullptr) server->mark_ready();
      return Ready{};
    }
    // A slow peer can hold a probe past the deadline; that probe then is the
    // last one, so the wait overruns its timeout by one probe at most.
    if (std::chrono::steady_clock::now() >= deadline) return timed_out(outcome);
    // A foreign answer may be a server that is still starting: keep waiting,
    // unless the server has ended.
    if (server == nullptr) {
      std::this_thread::sleep_for(timing.poll_interval);
    } else if (const auto end = server->await_end(timing.poll_interval)) {
      if (!end->exit) return ExitBegun{};
      return NotReady{"drovek-server 在就绪前退出了(" + exit_detail(*end->exit) + ")", end->exit};
    }
  }
  return timed_out(probe_instance(address.addr));
}

}  // namespace drovek
