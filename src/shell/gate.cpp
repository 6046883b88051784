// The panel gate: what "打开面板", a left click on the tray icon, a second
// start and a click on a notification of the server do.
#include <variant>

#include "common/log.h"
#include "common/thread.h"
#include "shell/control_port.h"
#include "shell/shell.h"

namespace drovek {
namespace {

constexpr size_t kProbeStackSize = 256 * 1024;

// The gate's decision, on the main thread, once its probe has answered.
void finish_gate(const toolkit::AppHandle& app, const PortProbe& port) {
  Shell& shell = Shell::of(app);
  shell.probing = false;
  if (std::holds_alternative<Ours>(port.found)) {
    show_dashboard(app, port.address);
  } else {
    // Whatever holds the port now is not to be asked for the dashboard.
    lose_dashboard(app, port.address, found_instead(port.found));
  }
  if (std::holds_alternative<Foreign>(port.found)) {
    refuse_panel(app);
    return;
  }
  // Nothing answers, no server of ours runs and no supervision either: bring
  // the server up again, as at start.
  if (std::holds_alternative<Unreachable>(port.found) && !shell.supervising &&
      !shell.sidecar_child.holds_running_server()) {
    relaunch_server(app);
    return;
  }
  if (Result<void> shown = show_main_window(app); !shown.ok()) {
    log_app("打开面板失败: " + shown.message());
  }
}

}  // namespace

void open_panel(const toolkit::AppHandle& app) {
  Shell& shell = Shell::of(app);
  // Asked for, the window is no longer held back.
  shell.window_held = false;
  if (shell.supervising) {
    // A server on its way: the window says so until it answers. Before it
    // is launched, the report opens the window, or refuses it.
    if (shell.launching || app.get_window(kMainWindowLabel)) {
      if (Result<void> shown = show_main_window(app); !shown.ok()) {
        log_app("打开面板失败: " + shown.message());
      }
    } else {
      shell.panel_asked = true;
    }
    return;
  }
  if (shell.probing) return;
  // The probe may take up to its cap: a worker runs it, and the main thread
  // goes on serving the tray, the window and signals meanwhile.
  const bool started = start_detached_thread(
                           [app] {
                             const PortProbe port = probe_control_port(app);
                             (void)app.queue_task([app, port] { finish_gate(app, port); });
                           },
                           kProbeStackSize)
                           .ok();
  if (!started) {
    log_app("打开面板失败: failed to spawn thread");
    return;
  }
  shell.probing = true;
}

}  // namespace drovek
