// Starting supervision, at setup and again to bring the server back, and what
// the user is told when the server it launched ends.
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "common/log.h"
#include "common/thread.h"
#include "shell/control_port.h"
#include "shell/shell.h"
#include "shell/status_pages.h"

namespace drovek {
namespace {

constexpr size_t kSupervisionStackSize = 2 * 1024 * 1024;

// Starts a supervision thread running the entry that setup was given. Its
// report checks the port on that thread and then opens the window on the
// main one.
Result<void> run_supervision(const toolkit::AppHandle& app) {
  Shell& shell = Shell::of(app);
  SupervisionHost host{
      .config_dir = app.config_dir(),
      .on_launched =
          [app](const std::string& url, std::shared_ptr<const RecentOutput> output) {
            (void)app.queue_task(
                [app, url, output = std::move(output)] { server_launched(app, url, output); });
          },
      .queue_report =
          [app](const SupervisionReport& report) {
            // What holds the port by now, unless the report says it already.
            const ProbeOutcome port = std::holds_alternative<PortTaken>(report.outcome)
                                          ? ProbeOutcome(Foreign{})
                                          : probe_control_port(app).found;
            return app.queue_task([app, report, port] { open_window_task(app, report, port); });
          },
      .slot = &shell.sidecar_child,
      .on_server_exit =
          [app](const ServerExit& exit) {
            (void)app.queue_task([app, exit] { tell_server_exit(app, exit); });
          },
  };
  const bool started = start_detached_thread(
                           [app, host = std::move(host), supervise = shell.supervise] {
                             supervise(host);
                             // Queued after the report, so the window is
                             // open by the time a click can relaunch.
                             (void)app.queue_task([app] { Shell::of(app).supervising = false; });
                           },
                           kSupervisionStackSize)
                           .ok();
  if (!started) return Result<void>::failure("failed to spawn thread");
  shell.supervising = true;
  return {};
}

}  // namespace

Result<void> start_supervision(const toolkit::AppHandle& app, SupervisionEntry supervise,
                               StartWindow start_window) {
  Shell& shell = Shell::of(app);
  shell.supervise = std::move(supervise);
  shell.window_held = start_window == StartWindow::Hidden;
  return run_supervision(app);
}

void relaunch_server(const toolkit::AppHandle& app) {
  log_app("重新启动 drovek-server");
  if (const Result<void> started = run_supervision(app); !started.ok()) {
    log_app("无法重新启动 drovek-server: " + started.message());
  }
}

toolkit::Notification server_exit_notification(const ServerExit& exit) {
  const std::string detail = exit_detail(exit.exit);
  const std::string action(kOpenPanelLabel);
  if (exit.was_ready) {
    return {"drovek-server 已退出", detail + "。从托盘菜单选择“打开面板”可重新启动。", action};
  }
  return {"drovek-server 未能启动", "在就绪前退出了(" + detail + ")。", action};
}

void tell_server_exit(const toolkit::AppHandle& app, const ServerExit& exit) {
  show_page(app, exit_page(exit, Shell::of(app).last_output()));
  app.show_notification(server_exit_notification(exit));
}

}  // namespace drovek
