// The tray icon as a StatusNotifierItem on the session bus (Linux only): what
// KDE Plasma, GNOME with the AppIndicator extension, Cinnamon, XFCE, waybar
// and most other panels of today show, on X11 and on Wayland alike.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/dbus_menu.h"
#include "desktop/dbus_object.h"
#include "desktop/glib_ptr.h"
#include "toolkit/theme_icon.h"
#include "toolkit/toolkit.h"

namespace drovek::toolkit {

class SniItem {
 public:
  // How the watcher took a registration.
  enum class Answer {
    Registered,
    NotYet,   // no watcher object yet, or no answer in time: worth asking again
    Refused,  // the watcher said no
  };

  // Exports the item and its menu, and asks the bus for the item's
  // well-known name; `app_id` is what panels may remember the item by.
  SniItem(GDBusConnection* bus, std::string app_id, const TrayIconOptions& options,
          std::function<void(const TrayEvent&)> on_event);
  ~SniItem();
  SniItem(const SniItem&) = delete;
  SniItem& operator=(const SniItem&) = delete;

  // Asks the StatusNotifierWatcher to show the item, under the well-known
  // name when this connection owns it and under its unique name otherwise
  // (another program may hold the well-known one: the panel must not call
  // that program for this item). `on_answer` runs on the main thread, once,
  // unless a later registration or the item's end comes first. The call
  // waits for the answer as long as it takes; callers that cannot wait keep
  // their own deadline.
  void register_with_watcher(std::function<void(Answer)> on_answer);

 private:
  friend class DbusObject;
  void on_method_call(std::string_view method, GVariant* parameters,
                      GDBusMethodInvocation* invocation);
  GVariant* on_get_property(std::string_view name) const;
  void on_name_settled(std::string service);
  void send_registration();
  void pop_up_menu(gint32 x, gint32 y);
  void show_menu();

  // The tray icon that panels draw as it is, and where it is; both empty
  // when it is nowhere, and the panel draws the pixmap.
  std::string icon_name() const { return find_icon(tray_icon(app_id_)).name; }
  std::string icon_theme_path() const { return find_icon(tray_icon(app_id_)).theme_path; }

  GDBusConnection* const bus_;
  const std::string app_id_;
  const std::string title_;
  const std::string tooltip_;
  const std::shared_ptr<WxMenu> menu_;
  const std::function<void(const TrayEvent&)> on_event_;
  const GVariantPtr pixmaps_;
  DbusMenu dbus_menu_;
  DbusObject object_;
  guint name_ = 0;
  std::string service_;           // the name registered with watchers, once settled
  GCancellablePtr registration_;  // of the registration under way
  std::function<void(Answer)> on_answer_;
  bool registration_waits_for_name_ = false;
  guint pending_menu_ = 0;   // the idle source that pops the menu up
  bool menu_shown_ = false;  // a pop-up is open
  gint32 menu_x_ = 0;        // where the panel asks for the pop-up
  gint32 menu_y_ = 0;
  // Cleared when the item ends, for a pop-up whose loop outlives it.
  const std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace drovek::toolkit
