// The main window: what it shows (the dashboard where a probe has found this
// user's server, or a page of the application's own), made and shown in
// order, and the browser for the addresses its page leads away to.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "common/log.h"
#include "platform/platform.h"
#include "server/dashboard_address.h"
#include "shell/control_port.h"
#include "shell/opener.h"
#include "shell/shell.h"
#include "shell/status_pages.h"
#include "toolkit/web/web_policy.h"

namespace drovek {
namespace {

toolkit::Url parsed(const std::string& url) {
  std::optional<toolkit::Url> parsed = toolkit::Url::parse(url);
  if (!parsed) fatal("valid dashboard url");
  return std::move(*parsed);
}

void stop_watching(Shell& shell) {
  if (shell.watch) std::exchange(shell.watch, nullptr)->stop();
}

}  // namespace

Result<void> show_main_window(const toolkit::AppHandle& app) {
  if (std::shared_ptr<toolkit::Window> window = app.get_window(kMainWindowLabel)) {
    // Best effort, in this order; the focus only takes on a visible,
    // restored window. The page stays as it is, unless it is no longer what
    // the window was told to show.
    window->return_to_origin();
    window->show();
    window->unminimize();
    window->set_focus();
    return {};
  }
  const Shell& shell = Shell::of(app);
  const bool on_dashboard = shell.dashboard.has_value();
  // A page is about the address the server is to answer on.
  const std::string url =
      on_dashboard ? shell.dashboard->url : dashboard_address(app.config_dir()).url;
  return app.create_window({
      .label = std::string(kMainWindowLabel),
      .url = parsed(url),
      .page = on_dashboard ? std::nullopt : std::optional(shell.page),
      .title = "drovek server",
      .inner_size = {1200, 780},
      .min_inner_size = {960, 600},
      .centered = true,
  });
}

void show_dashboard(const toolkit::AppHandle& app, const DashboardAddress& address) {
  Shell& shell = Shell::of(app);
  stop_watching(shell);
  // A server that this shell did not launch tells nobody when it stops.
  if (!shell.sidecar_child.holds_running_server()) {
    shell.watch = ServerWatch::start(app, address.addr, shell.watch_interval,
                                     [app, address](const ProbeOutcome& found) {
                                       lose_dashboard(app, address, found_instead(found));
                                     });
  }
  if (shell.dashboard == address) return;
  shell.dashboard = address;
  if (std::shared_ptr<toolkit::Window> window = app.get_window(kMainWindowLabel)) {
    window->load_dashboard(parsed(address.url));
  }
}

void show_page(const toolkit::AppHandle& app, toolkit::StatusPage page) {
  Shell& shell = Shell::of(app);
  stop_watching(shell);
  shell.dashboard.reset();
  shell.page = std::move(page);
  if (std::shared_ptr<toolkit::Window> window = app.get_window(kMainWindowLabel)) {
    window->show_page(shell.page);
  }
}

void lose_dashboard(const toolkit::AppHandle& app, const DashboardAddress& where,
                    std::string_view reason) {
  const Shell& shell = Shell::of(app);
  if (shell.dashboard != where) return;
  // The output is of a server of ours that does not answer; one found
  // running has none to show.
  const std::string output =
      shell.sidecar_child.holds_running_server() ? shell.last_output() : std::string();
  show_page(app, no_answer_page(where.url, reason, output));
}

void server_launched(const toolkit::AppHandle& app, const std::string& url,
                     std::shared_ptr<const RecentOutput> output) {
  Shell& shell = Shell::of(app);
  shell.launching = true;
  shell.launch_output = std::move(output);
  show_page(app, starting_page(url));
  if (std::exchange(shell.panel_asked, false)) {
    if (Result<void> shown = show_main_window(app); !shown.ok()) {
      log_app("打开面板失败: " + shown.message());
    }
  }
}

void open_window_task(const toolkit::AppHandle& app, const SupervisionReport& report,
                      const ProbeOutcome& port) {
  Shell& shell = Shell::of(app);
  shell.launching = false;
  const bool asked = std::exchange(shell.panel_asked, false);
  if (const auto* taken = std::get_if<PortTaken>(&report.outcome)) {
    app.show_notification({"drovek-server 未能启动", taken->message, std::string(kOpenPanelLabel)});
    if (asked) refuse_panel(app);
    return;
  }
  if (const auto* not_ready = std::get_if<NotReady>(&report.outcome)) {
    // A server that ended before it was ready has been told already.
    if (!not_ready->exit) {
      show_page(app, start_failure_page(not_ready->message, shell.last_output()));
      app.show_notification(
          {"drovek-server 未能启动", not_ready->message, std::string(kOpenPanelLabel)});
    }
  } else if (std::holds_alternative<Ours>(port)) {
    show_dashboard(app, report.address);
  } else {
    // Ready a moment ago, and gone already: the dashboard is not loaded.
    show_page(app, no_answer_page(report.address.url, found_instead(port), shell.last_output()));
  }
  // Supervision also ends here when the server did not come up, and another
  // service may hold the port by then.
  if (is_refused(port)) return;
  if (std::exchange(shell.window_held, false)) return;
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
