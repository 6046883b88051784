// The main window: made on the dashboard address, shown in order, and the
// browser for the addresses its page leads away to.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/log.h"
#include "platform/platform.h"
#include "server/dashboard_address.h"
#include "shell/control_port.h"
#include "shell/opener.h"
#include "shell/shell.h"
#include "toolkit/web/web_policy.h"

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

void open_window_task(const toolkit::AppHandle& app, const ProbeOutcome& port, bool relaunched) {
  // Supervision also ends here when the server did not come up, and another
  // service may hold the port by then.
  if (is_refused(port)) return;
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

void open_foreign_address(const toolkit::AppHandle&, const std::string& url) {
  // The same opener as the configuration file's: it hands an address to the
  // default browser as it hands a file to the default editor.
  if (const auto opened = open_with_default_app(platform::file_opener(), url); !opened.ok()) {
    log_app("打开 " + toolkit::shown_address(url) + " 失败: " + opened.error().text());
  }
}

}  // namespace drovek
