#include "server/supervise.h"

#include <unistd.h>

#include "common/log.h"
#include "common/thread.h"
#include "server/address.h"
#include "server/child.h"
#include "server/config_file.h"
#include "server/forward.h"

namespace drovek {
namespace {

// Hands each output pipe of the child to a forwarding thread of its own,
// standard output first. False when a thread cannot be created; the pipes not
// yet handed over are closed then.
bool start_forwarding(const LaunchedChild& child) {
  if (!spawn_detached([fd = child.stdout_fd] { forward_output(fd); })) {
    ::close(child.stdout_fd);
    ::close(child.stderr_fd);
    return false;
  }
  if (!spawn_detached([fd = child.stderr_fd] { forward_output(fd); })) {
    ::close(child.stderr_fd);
    return false;
  }
  return true;
}

}  // namespace

std::optional<LaunchOutcome> bring_up_server(const SupervisionHost& host) {
  const Result<std::string> config_path = ensure_server_config(host.config_dir);
  if (!config_path.ok()) return NotReady{config_path.message()};

  const DashboardAddress address = dashboard_address(host.config_dir);
  if (std::optional<LaunchOutcome> decided = first_probe_decision(address)) return decided;

  const Result<std::string> program = find_sidecar(host.sidecar_search);
  if (!program.ok()) return NotReady{program.message()};

  // Once the exit has begun, nothing is launched: it could never be stopped.
  if (!reserve_sidecar_slot()) return std::nullopt;
  const Result<LaunchedChild> child = launch_sidecar(program.value(), config_path.value());
  if (!child.ok()) {
    release_sidecar_slot();
    return NotReady{child.message()};
  }
  if (!start_forwarding(child.value())) {
    // The child is not in the slot yet, so nobody else would ever stop it.
    kill_and_reap(child.value().pid);
    release_sidecar_slot();
    return NotReady{"无法创建转发 drovek-server 输出的线程"};
  }
  store_sidecar_child(child.value().pid);

  return wait_until_ready(address, host.ready_timing);
}

void supervise_server(const SupervisionHost& host) {
  const std::optional<LaunchOutcome> outcome = bring_up_server(host);
  if (!outcome) return;
  if (const auto* taken = std::get_if<PortTaken>(&*outcome)) {
    log_app(taken->message + ";不打开窗口(托盘还在,可从菜单退出)");
    return;
  }
  if (const auto* not_ready = std::get_if<NotReady>(&*outcome)) {
    log_app("后端未就绪: " + not_ready->message);
  }
  if (const Result<void> queued = host.queue_window_task(); !queued.ok()) {
    log_app("无法调度主线程: " + queued.message());
  }
}

}  // namespace drovek
