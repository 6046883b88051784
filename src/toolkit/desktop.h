// What differs between the desktops: the tray icon (on Linux a
// StatusNotifierItem, or wxWidgets' own XEmbed icon where no panel shows
// those; on macOS a status item of our own, since wxWidgets' opens the menu
// on a left click too and sets no template image), one shell per session
// (Linux only: macOS keeps one instance of an application itself), the
// standard menu bar (macOS only) and bringing the application to the front.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "common/result.h"
#include "desktop/single_instance.h"
#include "toolkit/toolkit.h"
#include "toolkit/wx_menu.h"

class wxTopLevelWindow;

namespace drovek::toolkit {

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
};

// Shows the icon with the options' image, tooltip and menu (made by WxMenu);
// clicks on the icon are reported through `on_event`. The menu opens on a
// right click only. `app_id`, the bundle identifier, is what the desktop may
// remember the icon by.
Result<std::unique_ptr<TrayIcon>> show_tray_icon(const TrayIconOptions& options,
                                                 std::string_view app_id,
                                                 std::function<void(const TrayEvent&)> on_event);

// From now on the program and each window made after go by `app_id`, the
// desktop entry's id, by which panels and window managers tell its windows
// (on Linux GTK's program name and class: the Wayland app_id and the X11
// WM_CLASS). Once the toolkit has started, before any window.
void go_by_app_id(std::string_view app_id);

// A top-level window that wxWidgets has just made, not yet shown, goes by
// `app_id` too, and so do the windows made after it: wxWidgets names their
// X11 class after the application's display name.
void name_window(wxTopLevelWindow& window, std::string_view app_id);

// Sends what the desktop's libraries log themselves (GLib's log, on Linux)
// through the shell's logger. Called before the toolkit starts.
void route_desktop_log();

// The application menu with Quit, a Close Window command and an Edit menu,
// where the desktop has an application menu bar.
void install_standard_menu_bar();

// Makes this the active application, where the desktop tells it apart from
// raising a window.
void activate_application();

// Shows the notification under the application's name and icon (`app_id`
// names the icon; on Linux the notice names the file where the system's
// icon themes lack it), asynchronously: the call returns at once, the system is
// given about a second to take it, and a desktop without notifications shows
// nothing. Where the desktop offers actions on notifications, one with an
// action label takes that action when it is clicked. Main thread only.
void show_notification(std::string_view app_id, const Notification& notification);

// Once, before the first notification: runs `on_activated` on the main
// thread when the user takes the action of one of this process's
// notifications that offered one (Notification::action_label). On macOS it
// also shows the application's notifications while it is in front.
void set_up_notifications(std::function<void()> on_activated);

// Closes every pop-up menu that is open (each runs a loop of its own until
// it closes), as Escape would: nothing in it is picked.
void dismiss_popup_menus();

// Keeps the desktop from ending the process by itself when the application
// loses a window, its display or its session bus. `request_exit` is queued
// on the main thread when another program destroys one of the application's
// windows (GTK would end the process on the X errors that follow) and when
// the session bus goes away; a window of the toolkit's own that another
// program destroys (the tray icon's, a pop-up menu's) is made again instead.
// `last_words` runs on the main thread when the display is gone, and the
// process then ends with status 0.
void guard_against_forced_exit(std::function<void()> request_exit,
                               std::function<void()> last_words);

}  // namespace drovek::toolkit
