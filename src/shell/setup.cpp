#include "shell/shell.h"

namespace drovek {

Result<void> setup_app(const toolkit::AppHandle& app, SupervisionEntry supervise,
                       StartWindow start_window) {
  Shell::of(app).prefs.load_prefs(app.config_dir());

  Result<toolkit::Menu> menu = build_tray_menu(app);
  if (!menu.ok()) return Result<void>::failure("Failed to setup app: " + menu.message());
  if (Result<void> icon = build_tray_icon(app, std::move(menu.value())); !icon.ok()) {
    return Result<void>::failure("Failed to setup app: " + icon.message());
  }

  // Last, so that a failing setup never leaves a server running.
  return start_supervision(app, std::move(supervise), start_window);
}

}  // namespace drovek
