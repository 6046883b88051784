#include "common/log.h"
#include "common/text.h"
#include "manifest/manifest.h"
#include "platform/platform.h"
#include "prefs/prefs.h"
#include "server/config_file.h"
#include "shell/opener.h"
#include "shell/shell.h"

namespace drovek {
namespace {

using toolkit::MenuEntry;
using toolkit::TrayEvent;

constexpr std::string_view kShowId = "show";
constexpr std::string_view kOpenConfigId = "open-config";
constexpr std::string_view kCloseToTrayId = "close-to-tray";
constexpr std::string_view kQuitId = "quit";

// Opens server.toml, writing it first when it is missing, in the user's
// default application. The running server keeps its settings until it is
// started again (a new start of the application, or a relaunch after it
// stopped).
void open_config_file(const toolkit::AppHandle& app) {
  Result<std::string> path = ensure_server_config(app.config_dir());
  if (!path.ok()) {
    log_app(path.message());
    return;
  }
  if (const auto opened = open_with_default_app(platform::file_opener(), path.value());
      !opened.ok()) {
    log_app("打开 " + path_text(path.value()) + " 失败: " + opened.error().text());
  }
}

// The toolkit has flipped the check mark already; the preference follows it.
void toggle_close_to_tray(const toolkit::AppHandle& app) {
  PrefsCell& prefs = Shell::of(app).prefs;
  if (std::optional<bool> value = prefs.switch_close_to_tray(!prefs.read_close_to_tray())) {
    save_close_to_tray(app.config_dir(), *value);
  }
}

}  // namespace

Result<toolkit::Menu> build_tray_menu(const toolkit::AppHandle& app) {
  return app.create_menu({
      MenuEntry::item(std::string(kShowId), std::string(kOpenPanelLabel)),
      MenuEntry::item(std::string(kOpenConfigId), "打开配置文件"),
      MenuEntry::separator(),
      MenuEntry::check_item(std::string(kCloseToTrayId), "关闭窗口时最小化到托盘",
                            Shell::of(app).prefs.read_close_to_tray()),
      MenuEntry::separator(),
      MenuEntry::item(std::string(kQuitId), "退出并关闭 drovek-server"),
  });
}

Result<void> build_tray_icon(const toolkit::AppHandle& app, toolkit::Menu menu) {
  return app.create_tray_icon({
      .id = std::string(kTrayIconId),
      .image = tray_image(),
      .template_image = true,
      .tooltip = "drovek server",
      .menu = std::move(menu),
      .on_menu_event = [](const toolkit::AppHandle& app,
                          const std::string& id) { handle_menu_event(app, id); },
      .on_tray_event = [](const toolkit::AppHandle& app,
                          const TrayEvent& event) { handle_tray_event(app, event); },
  });
}

void handle_menu_event(const toolkit::AppHandle& app, std::string_view entry_id) {
  if (entry_id == kShowId) {
    open_panel(app);
  } else if (entry_id == kOpenConfigId) {
    open_config_file(app);
  } else if (entry_id == kCloseToTrayId) {
    toggle_close_to_tray(app);
  } else if (entry_id == kQuitId) {
    app.request_exit(0);
  }
}

void handle_tray_event(const toolkit::AppHandle& app, const TrayEvent& event) {
  // The right button opens the menu, which the toolkit does by itself.
  if (event == TrayEvent{TrayEvent::Button::Left, TrayEvent::State::Up}) {
    open_panel(app);
  }
}

}  // namespace drovek
