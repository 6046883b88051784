#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "common/immortal.h"
#include "common/log.h"
#include "common/thread.h"
#include "platform/platform.h"
#include "server/dashboard_address.h"
#include "server/probe.h"
#include "server/sidecar.h"
#include "shell/opener.h"
#include "shell/shell.h"
#include "toolkit/web/web_policy.h"

namespace drovek {
namespace {

constexpr size_t kSupervisionStackSize = 2 * 1024 * 1024;
constexpr size_t kProbeStackSize = 256 * 1024;

// What the panel gate knows; main thread only.
struct GateState {
  bool probing = false;      // a gate probe runs on a worker
  bool supervising = false;  // a supervision thread runs
  bool window_held = false;  // the start is hidden: its report shows no window
  SupervisionEntry supervise;
};
// Never destroyed: a task may still reach it while the process exits.
Immortal<GateState> gate_state;

GateState& gate() {
  return gate_state.get();
}

// The probe of the control port, on the calling thread (never the main one).
ProbeOutcome probe_control_port(const toolkit::AppHandle& app) {
  return probe_instance(dashboard_address(app.config_dir()).addr);
}

bool is_refused(const ProbeOutcome& port) {
  if (!std::holds_alternative<Foreign>(port)) return false;
  log_app("端口上不是 drovek-server,拒绝打开面板");
  return true;
}

// Told on the main thread when a server that this shell launched has ended
// by itself.
void tell_server_exit(const toolkit::AppHandle& app, const ServerExit& exit) {
  app.show_notification(server_exit_notification(exit));
}

// Starts a supervision thread running the entry that setup was given. Its
// report checks the port on that thread and then opens the window on the
// main one.
Result<void> run_supervision(const toolkit::AppHandle& app, bool relaunched) {
  SupervisionHost host{
      .config_dir = app.config_dir(),
      .queue_window_task =
          [app, relaunched] {
            const ProbeOutcome port = probe_control_port(app);
            return app.queue_task(
                [app, port, relaunched] { open_window_task(app, port, relaunched); });
          },
      .on_server_exit =
          [app](const ServerExit& exit) {
            (void)app.queue_task([app, exit] { tell_server_exit(app, exit); });
          },
  };
  const bool started = start_detached_thread(
                           [app, host = std::move(host), supervise = gate().supervise] {
                             supervise(host);
                             // Queued after the report, so the window is
                             // open by the time a click can relaunch.
                             (void)app.queue_task([] { gate().supervising = false; });
                           },
                           kSupervisionStackSize)
                           .ok();
  if (!started) return Result<void>::failure("failed to spawn thread");
  gate().supervising = true;
  return {};
}

// Nothing answers, no server of ours runs and no supervision either: bring
// the server up again, as at start.
void relaunch_server(const toolkit::AppHandle& app) {
  log_app("重新启动 drovek-server");
  if (const Result<void> started = run_supervision(app, true); !started.ok()) {
    log_app("无法重新启动 drovek-server: " + started.message());
  }
}

// The gate's decision, on the main thread, once its probe has answered.
void finish_gate(const toolkit::AppHandle& app, const ProbeOutcome& port) {
  gate().probing = false;
  if (is_refused(port)) return;
  if (std::holds_alternative<Unreachable>(port) && !gate().supervising &&
      !sidecar_slot().holds_running_server()) {
    relaunch_server(app);
    return;
  }
  if (Result<void> shown = show_main_window(app); !shown.ok()) {
    log_app("打开面板失败: " + shown.message());
  }
}

}  // namespace

Result<void> start_supervision(const toolkit::AppHandle& app, SupervisionEntry supervise,
                               StartWindow start_window) {
  gate().supervise = std::move(supervise);
  gate().window_held = start_window == StartWindow::Hidden;
  return run_supervision(app, false);
}

bool supervision_running() {
  return gate().supervising;
}

toolkit::Notification server_exit_notification(const ServerExit& exit) {
  const std::string detail = exit_detail(exit.exit);
  if (exit.was_ready) {
    return {"drovek-server 已退出", detail + "。从托盘菜单选择“打开面板”可重新启动。"};
  }
  return {"drovek-server 未能启动", "在就绪前退出了(" + detail + ")。"};
}

Result<void> show_main_window(const toolkit::AppHandle& app) {
  if (std::shared_ptr<toolkit::Window> window = app.get_window(kMainWindowLabel)) {
    // Best effort, in this order; the focus only takes on a visible,
    // restored window. The page stays as it is, unless it is no longer the
    // dashboard's: the window was made to show the dashboard.
    window->return_to_origin();
    window->show();
    window->unminimize();
    window->set_focus();
    return {};
  }
  const DashboardAddress address = dashboard_address(app.config_dir());
  std::optional<toolkit::Url> url = toolkit::Url::parse(address.url);
  if (!url) fatal("valid dashboard url");
  return app.create_window({
      .label = std::string(kMainWindowLabel),
      .url = std::move(*url),
      .title = "drovek server",
      .inner_size = {1200, 780},
      .min_inner_size = {960, 600},
      .centered = true,
  });
}

void open_window_task(const toolkit::AppHandle& app, const ProbeOutcome& port, bool relaunched) {
  // Supervision also ends here when the server did not come up, and another
  // service may hold the port by then.
  if (is_refused(port)) return;
  if (std::exchange(gate().window_held, false)) return;
  // The page of a window that outlived its server shows that server's end.
  if (relaunched) {
    if (std::shared_ptr<toolkit::Window> window = app.get_window(kMainWindowLabel)) {
      window->load_home();
    }
  }
  if (Result<void> shown = show_main_window(app); !shown.ok()) {
    log_app("打开窗口失败: " + shown.message());
  }
}

void open_panel(const toolkit::AppHandle& app) {
  // Asked for, the window is no longer held back.
  gate().window_held = false;
  if (gate().supervising) {
    // Its report opens the window; until then there is only one to show.
    if (app.get_window(kMainWindowLabel)) (void)show_main_window(app);
    return;
  }
  if (gate().probing) return;
  // The probe may take up to its cap: a worker runs it, and the main thread
  // goes on serving the tray, the window and signals meanwhile.
  const bool started = start_detached_thread(
                           [app] {
                             const ProbeOutcome port = probe_control_port(app);
                             (void)app.queue_task([app, port] { finish_gate(app, port); });
                           },
                           kProbeStackSize)
                           .ok();
  if (!started) {
    log_app("打开面板失败: failed to spawn thread");
    return;
  }
  gate().probing = true;
}

void open_foreign_address(const toolkit::AppHandle&, const std::string& url) {
  // The same opener as the configuration file's: it hands an address to the
  // default browser as it hands a file to the default editor.
  if (const auto opened = open_with_default_app(platform::file_opener(), url); !opened.ok()) {
    log_app("打开 " + toolkit::shown_address(url) + " 失败: " + opened.error().text());
  }
}

}  // namespace drovek
