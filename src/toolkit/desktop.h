// What differs between the desktops: the tray icon (wxWidgets' own on GTK;
// on macOS a status item of our own, since wxWidgets' opens the menu on a
// left click too and sets no template image), the standard menu bar (macOS
// only) and bringing the application to the front.
#pragma once

#include <functional>
#include <memory>

#include "common/result.h"
#include "toolkit/toolkit.h"
#include "toolkit/wx_menu.h"

namespace drovek::toolkit {

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
};

// Shows the icon with the options' image, tooltip and menu (made by WxMenu);
// clicks on the icon are reported through `on_event`. The menu opens on a
// right click only.
Result<std::unique_ptr<TrayIcon>> show_tray_icon(const TrayIconOptions& options,
                                                 std::function<void(const TrayEvent&)> on_event);

// The application menu with Quit, a Close Window command and an Edit menu,
// where the desktop has an application menu bar.
void install_standard_menu_bar();

// Makes this the active application, where the desktop tells it apart from
// raising a window.
void activate_application();

// Runs `last_words` on the main thread when the desktop is about to end the
// process by itself, without returning from the event loop: GTK does so
// when the X display is gone.
void before_forced_exit(std::function<void()> last_words);

}  // namespace drovek::toolkit
