// The application shell: setup, the window and run events, the tray icon
// and its menu, and the main window with the panel gate. Everything here
// runs on the main thread and reaches the desktop only through the toolkit.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "prefs/prefs.h"
#include "server/dashboard_address.h"
#include "server/launched_server.h"
#include "server/probe.h"
#include "server/recent_output.h"
#include "server/supervise.h"
#include "shell/server_watch.h"
#include "toolkit/toolkit.h"

namespace drovek {

// The body of the supervision thread; the application runs supervise_server.
using SupervisionEntry = std::function<void(const SupervisionHost&)>;

// What the shell keeps for one run, reached by every handler through the
// application handle (Shell::of): the preference, the server it launched and
// the panel gate's state. Made before the toolkit starts; it lives as long
// as a handle to the application does.
struct Shell final : toolkit::AppState {
  static Shell& of(const toolkit::AppHandle& app) { return static_cast<Shell&>(app.state()); }

  // Stops the server held in SIDECAR_CHILD and closes that slot for good.
  void stop_sidecar() { sidecar_child.close(); }

  // Any thread.
  PrefsCell prefs;
  // SIDECAR_CHILD: the server this shell launched.
  ServerSlot sidecar_child;

  // Main thread only: the panel gate's state.
  SupervisionEntry supervise;  // what setup was given, run again to relaunch
  bool probing = false;        // a gate probe runs on a worker
  bool supervising = false;    // a supervision thread runs, until its report is in
  bool launching = false;      // its server is launched and has yet to answer
  bool panel_asked = false;    // the panel was asked for before that was known
  bool window_held = false;    // start-up ends hidden, until the panel is asked for

  // Main thread only: what the window shows, or is to show once it is made:
  // the dashboard at the address where a probe has found this user's
  // server, else the page.
  std::optional<DashboardAddress> dashboard;
  toolkit::StatusPage page;
  // The last output of the server launched last.
  std::shared_ptr<const RecentOutput> launch_output;
  std::string last_output() const { return launch_output ? launch_output->text() : ""; }
  // Watches a server found running while the window shows its dashboard.
  std::shared_ptr<ServerWatch> watch;
  std::chrono::milliseconds watch_interval = ServerWatch::kInterval;
};

// The label of the panel's entry in the tray menu, and of the action of the
// notifications that tell of the server.
inline constexpr std::string_view kOpenPanelLabel = "打开面板";

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kTrayIconId = "main";

// How start-up ends: with the window on the dashboard, or (--hidden) in the
// tray alone, until the panel is asked for.
enum class StartWindow { Shown, Hidden };

// Loads the preferences, builds the tray menu and icon, then starts
// supervision. A failure's message is the line that ends the start.
Result<void> setup_app(const toolkit::AppHandle& app, SupervisionEntry supervise,
                       StartWindow start_window = StartWindow::Shown);

// Starts a supervision thread (2 MiB stack, never joined) running
// `supervise`, which the panel gate runs again to bring the server back.
// Main thread only.
Result<void> start_supervision(const toolkit::AppHandle& app, SupervisionEntry supervise,
                               StartWindow start_window = StartWindow::Shown);

// Logs that the server is started again and starts supervision once more;
// for the gate, when nothing answers and no server of ours runs.
void relaunch_server(const toolkit::AppHandle& app);

// What the user is shown when the server this shell launched ends by itself.
toolkit::Notification server_exit_notification(const ServerExit& exit);

// Told on the main thread when the server this shell launched has ended by
// itself: the window shows its end, and a notification tells it.
void tell_server_exit(const toolkit::AppHandle& app, const ServerExit& exit);

// A close request hides the window when close_to_tray is set; otherwise it
// ends the application and the window closes. A dashboard that got no answer
// gives way to the page that says so.
void handle_window_event(const toolkit::AppHandle& app, toolkit::Window& window,
                         toolkit::WindowEvent& event);

// The exit event stops the server this shell launched.
void handle_run_event(const toolkit::AppHandle& app, toolkit::RunEvent event);

// The tray menu; its check item starts as close_to_tray is now.
Result<toolkit::Menu> build_tray_menu(const toolkit::AppHandle& app);
// The tray icon with that menu and the two handlers below.
Result<void> build_tray_icon(const toolkit::AppHandle& app, toolkit::Menu menu);

// A picked entry of the tray menu, by its id.
void handle_menu_event(const toolkit::AppHandle& app, std::string_view entry_id);
// A click on the tray icon: a left click, reported on release, opens the
// panel.
void handle_tray_event(const toolkit::AppHandle& app, const toolkit::TrayEvent& event);

// Shows the window `main` when it exists, otherwise creates it on what the
// window is to show.
Result<void> show_main_window(const toolkit::AppHandle& app);

// From now on the window shows the dashboard at `address`, where a probe
// has just found this user's server (loaded unless it shows it already), or
// the page. Either is shown in a window that exists, whether it is visible
// or not, and in the window made later.
void show_dashboard(const toolkit::AppHandle& app, const DashboardAddress& address);
void show_page(const toolkit::AppHandle& app, toolkit::StatusPage page);

// The dashboard at `where` did not answer as this user's server, for
// `reason`: when the window shows it, it stops and says so.
void lose_dashboard(const toolkit::AppHandle& app, const DashboardAddress& where,
                    std::string_view reason);

// The task that supervision queues onto the main thread when it is done,
// with what its thread found on the control port then: the window shows
// what came of it and opens, unless another service holds the port or
// start-up is to end hidden and the panel has not been asked for meanwhile;
// a start that failed is told in a notification.
void open_window_task(const toolkit::AppHandle& app, const SupervisionReport& report,
                      const ProbeOutcome& port);

// Told on the main thread when supervision has launched the server: until
// it answers, the window says that it starts, and a request for the panel
// made meanwhile opens it.
void server_launched(const toolkit::AppHandle& app, const std::string& url,
                     std::shared_ptr<const RecentOutput> output);

// The panel gate. Probes the control port on a worker (one probe at a time;
// a click meanwhile does nothing) and then, on the main thread: refuses
// another program's service; brings the server back when nothing answers and
// no server of ours runs; otherwise shows the window, on the dashboard when
// the probe found this user's server there. While the server starts, shows
// the window at once (once it is launched) and starts nothing.
void open_panel(const toolkit::AppHandle& app);

// Opens an address that the dashboard leads away to in the default browser.
void open_foreign_address(const toolkit::AppHandle& app, const std::string& url);

}  // namespace drovek
