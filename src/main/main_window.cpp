#include <variant>

#include "common/log.h"
#include "main/opener.h"
#include "main/shell.h"
#include "platform/platform.h"
#include "server/dashboard_address.h"
#include "server/probe.h"
#include "toolkit/web_policy.h"

namespace drovek {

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

namespace {

// Whether the service on the control port may be shown: anything but another
// program's (nothing listening opens on the web view's own error page). The
// probe is bounded at about a second.
bool passes_identity_check(const toolkit::AppHandle& app) {
  const DashboardAddress address = dashboard_address(app.config_dir());
  if (!std::holds_alternative<Foreign>(probe_instance(address.addr))) return true;
  log_app("端口上不是 drovek-server,拒绝打开面板");
  return false;
}

}  // namespace

void open_window_task(const toolkit::AppHandle& app) {
  // Supervision also ends here when the server did not come up, and another
  // service may hold the port by then.
  if (!passes_identity_check(app)) return;
  if (Result<void> shown = show_main_window(app); !shown.ok()) {
    log_app("打开窗口失败: " + shown.message());
  }
}

void open_panel(const toolkit::AppHandle& app) {
  if (!passes_identity_check(app)) return;
  if (Result<void> shown = show_main_window(app); !shown.ok()) {
    log_app("打开面板失败: " + shown.message());
  }
}

void open_foreign_address(const toolkit::AppHandle&, const std::string& url) {
  // The same opener as the configuration file's: it hands an address to the
  // default browser as it hands a file to the default editor.
  if (const auto opened = open_with_default_app(platform::file_opener(), url); !opened.ok()) {
    log_app("打开 " + toolkit::shown_address(url) + " 失败: " + opened.error().text());
  }
}

}  // namespace drovek
