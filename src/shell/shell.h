// The application shell: setup, the window and run events, the tray icon
// and its menu, and the main window with the panel gate. Everything here
// runs on the main thread and reaches the desktop only through the toolkit.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "server/probe.h"
#include "server/sidecar.h"
#include "server/supervise.h"
#include "toolkit/toolkit.h"

namespace drovek {

// The body of the supervision thread; the application runs supervise_server.
using SupervisionEntry = std::function<void(const SupervisionHost&)>;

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

// Whether a supervision thread runs (until its report has reached the main
// thread). Main thread only.
bool supervision_running();

// What the user is shown when the server this shell launched ends by itself.
toolkit::Notification server_exit_notification(const ServerExit& exit);

// A close request hides the window when close_to_tray is set; otherwise it
// ends the application and the window closes.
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

// Shows the window `main` when it exists, otherwise creates it on the
// dashboard address.
Result<void> show_main_window(const toolkit::AppHandle& app);

// The task that supervision queues onto the main thread when it is done,
// with what its thread found on the control port: shows the window unless
// another service holds the port, or start-up is to end hidden and the panel
// has not been asked for meanwhile. After a relaunch a window that exists
// loads the dashboard afresh.
void open_window_task(const toolkit::AppHandle& app, const ProbeOutcome& port, bool relaunched);

// The panel gate. Probes the control port on a worker (one probe at a time;
// a click meanwhile does nothing) and then, on the main thread: refuses
// another program's service; brings the server back when nothing answers and
// no server of ours runs; otherwise shows the window. While supervision runs,
// shows the window if it exists and starts nothing.
void open_panel(const toolkit::AppHandle& app);

// Opens an address that the dashboard leads away to in the default browser.
void open_foreign_address(const toolkit::AppHandle& app, const std::string& url);

}  // namespace drovek
