// The tray icon as a StatusNotifierItem on the session bus (Linux only): what
// KDE Plasma, GNOME with the AppIndicator extension, Cinnamon, XFCE, waybar
// and most other panels of today show, on X11 and on Wayland alike.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "toolkit/dbus_menu.h"
#include "toolkit/dbus_object.h"
#include "toolkit/toolkit.h"

namespace drovek::toolkit {

class SniItem {
 public:
  // Exports the item and its menu under a name of its own; `app_id` is what
  // panels may remember the item by.
  SniItem(GDBusConnection* bus, std::string app_id, const TrayIconOptions& options,
          std::function<void(const TrayEvent&)> on_event);
  ~SniItem();
  SniItem(const SniItem&) = delete;
  SniItem& operator=(const SniItem&) = delete;

  // Asks the StatusNotifierWatcher to show the item; `on_refused` runs on
  // the main thread when it does not.
  void register_with_watcher(std::function<void()> on_refused);

 private:
  friend class DbusObject;
  void on_method_call(std::string_view method, GVariant* parameters,
                      GDBusMethodInvocation* invocation);
  GVariant* on_get_property(std::string_view name) const;
  void pop_up_menu(gint32 x, gint32 y);

  GDBusConnection* const bus_;
  const std::string app_id_;
  const std::string title_;
  const std::string tooltip_;
  const std::shared_ptr<WxMenu> menu_;
  const std::function<void(const TrayEvent&)> on_event_;
  GVariant* const pixmaps_;
  DbusMenu dbus_menu_;
  GCancellable* const cancellable_;  // of the registration under way
  DbusObject object_;
  guint name_ = 0;
  std::function<void()> on_refused_;
};

}  // namespace drovek::toolkit
