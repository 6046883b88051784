// The panel gate: what "打开面板", a left click on the tray icon and a second
// start do.
#include <variant>

#include "common/log.h"
#include "common/thread.h"
#include "shell/control_port.h"
#include "shell/shell.h"

namespace drovek {
namespace {

constexpr size_t kProbeStackSize = 256 * 1024;

// The gate's decision, on the main thread, once its probe has answered.
void finish_gate(const toolkit::AppHandle& app, const ProbeOutcome& port) {
  Shell& shell = Shell::of(app);
  shell.probing = false;
  if (is_refused(port)) return;
  // Nothing answers, no server of ours runs and no supervision either: bring
  // the server up again, as at start.
  if (std::holds_alternative<Unreachable>(port) && !shell.supervising &&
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
  if (shell.supervising) {
    // Its report opens the window; until then there is only one to show.
    if (app.get_window(kMainWindowLabel)) (void)show_main_window(app);
    return;
  }
  if (shell.probing) return;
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
  shell.probing = true;
}

}  // namespace drovek
