#include "shell/shell.h"

namespace drovek {

void handle_window_event(const toolkit::AppHandle& app, toolkit::Window& window,
                         toolkit::WindowEvent& event) {
  if (event.kind != toolkit::WindowEvent::Kind::CloseRequested) return;
  // Read at every close, so that a switch in the tray menu applies to the next.
  if (Shell::of(app).prefs.read_close_to_tray()) {
    event.cancel_close = true;
    window.hide();
  } else {
    app.request_exit(0);
  }
}

void handle_run_event(const toolkit::AppHandle& app, toolkit::RunEvent event) {
  if (event == toolkit::RunEvent::Exit) Shell::of(app).stop_sidecar();
}

}  // namespace drovek
