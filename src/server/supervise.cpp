#include "server/supervise.h"

#include <memory>
#include <optional>

#include "common/log.h"
#include "server/config_file.h"
#include "server/dashboard_address.h"

namespace drovek {
namespace {

template <typename... Alternatives>
BringUpOutcome as_bring_up(const std::variant<Alternatives...>& outcome) {
  return std::visit([](const auto& alternative) -> BringUpOutcome { return alternative; }, outcome);
}

}  // namespace

SupervisionReport bring_up_server(const SupervisionHost& host) {
  const Result<std::string> config_path = ensure_server_config(host.config_dir);
  const DashboardAddress address = dashboard_address(host.config_dir);
  const auto report = [&](BringUpOutcome outcome) {
    return SupervisionReport{std::move(outcome), address};
  };
  if (!config_path.ok()) return report(NotReady{config_path.message()});

  const FirstProbe first = first_probe_decision(address);
  if (const auto* ready = std::get_if<Ready>(&first)) return report(*ready);
  if (const auto* taken = std::get_if<PortTaken>(&first)) return report(*taken);

  const Result<std::string> program = find_sidecar(host.sidecar_search);
  if (!program.ok()) return report(NotReady{program.message()});

  // Once the exit has begun, nothing is launched: it could never be stopped.
  std::optional<ServerClaim> claim = host.slot->claim();
  if (!claim) return report(ExitBegun{});
  Result<ServerLaunch> launch =
      launch_server(program.value(), config_path.value(), host.on_server_exit);
  if (!launch.ok()) return report(NotReady{launch.message()});
  // Told before the I/O thread starts, so that whatever it tells of the
  // server comes after.
  if (host.on_launched) host.on_launched(address.url, launch.value().output);
  // Until it is in the slot, the server is stopped when its last reference
  // goes out of scope.
  const std::shared_ptr<LaunchedServer> server = launch.value().server;
  if (Result<void> started = start_io_thread(std::move(launch.value())); !started.ok()) {
    return report(NotReady{started.message()});
  }
  std::move(*claim).fill(server);

  return report(as_bring_up(wait_until_ready(address, host.ready_timing, server.get())));
}

void supervise_server(const SupervisionHost& host) {
  const SupervisionReport report = bring_up_server(host);
  if (std::holds_alternative<ExitBegun>(report.outcome)) return;
  if (const auto* taken = std::get_if<PortTaken>(&report.outcome)) {
    log_app(taken->message + ";不打开窗口(托盘还在,可从菜单退出)");
  } else if (const auto* not_ready = std::get_if<NotReady>(&report.outcome)) {
    log_app("后端未就绪: " + not_ready->message);
  }
  if (const Result<void> queued = host.queue_report(report); !queued.ok()) {
    log_app("无法调度主线程: " + queued.message());
  }
}

}  // namespace drovek
