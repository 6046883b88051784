#include "shell/shell.h"

namespace drovek {

void handle_window_event(const toolkit::AppHandle& app, toolkit::Window& window,
                         toolkit::WindowEvent& event) {
  const Shell& shell = Shell::of(app);
  if (event.kind == toolkit::WindowEvent::Kind::LoadFailed && shell.dashboard) {
    const DashboardAddress shown = *shell.dashboard;
    lose_dashboard(app, shown, event.reason);
    return;
  }
  if (event.kind != toolkit::WindowEvent::Kind::CloseRequested) return;
  // Read at every close, so that a switch in the tray menu applies to the next.
  if (shell.prefs.read_close_to_tray()) {
    event.cancel_close = true;
    window.hide();
  } else {
    app.request_exit(0);
  }
}

void handle_run_event(const toolkit::AppHandle& app, toolkit::RunEvent event) {
  if (event != toolkit::RunEvent::Exit) return;
  Shell& shell = Shell::of(app);
  if (shell.watch) shell.watch->stop();
  shell.stop_sidecar();
}

}  // namespace drovek
