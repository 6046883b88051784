#include "common/thread.h"
#include "main/shell.h"
#include "prefs/prefs.h"

namespace drovek {
namespace {

constexpr size_t kSupervisionStackSize = 2 * 1024 * 1024;

}  // namespace

Result<void> setup_app(const toolkit::AppHandle& app, SupervisionEntry supervise) {
  load_prefs(app.config_dir());

  Result<toolkit::Menu> menu = build_tray_menu(app);
  if (!menu.ok()) return Result<void>::failure("Failed to setup app: " + menu.message());
  if (Result<void> icon = build_tray_icon(app, std::move(menu.value())); !icon.ok()) {
    return Result<void>::failure("Failed to setup app: " + icon.message());
  }

  // Last, so that a failing setup never leaves a server running.
  SupervisionHost host{
      .config_dir = app.config_dir(),
      .queue_window_task = [app] { return app.queue_task([app] { open_window_task(app); }); },
  };
  const bool started =
      start_detached_thread(
          [host = std::move(host), supervise = std::move(supervise)] { supervise(host); },
          kSupervisionStackSize)
          .ok();
  if (!started) return Result<void>::failure("failed to spawn thread");
  return {};
}

}  // namespace drovek
