// Desktop notifications on Linux: org.freedesktop.Notifications on the
// session bus.
#include <gio/gio.h>

#include <string>
#include <string_view>

#include "common/log.h"
#include "desktop/dbus_session.h"
#include "desktop/glib_ptr.h"
#include "toolkit/desktop.h"
#include "toolkit/theme_icon.h"

namespace drovek::toolkit {
namespace {

constexpr int kNotifyTimeoutMs = 1000;
// The notification server's own default for how long it stays.
constexpr gint32 kDefaultExpiry = -1;

// No notification server on the bus: the log line is all the user gets, as
// on a desktop without notifications, and that is no failure.
bool is_absent_service(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
}

void on_notified(GObject* bus, GAsyncResult* result, gpointer) {
  GError* raw_error = nullptr;
  const GVariantPtr reply(
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &raw_error));
  const GErrorPtr error(raw_error);
  if (error && !is_absent_service(error.get())) {
    log_app(std::string("无法显示通知: ") + error->message);
  }
}

}  // namespace

void show_notification(std::string_view app_id, const Notification& notification) {
  GDBusConnection* bus = session_bus();
  if (bus == nullptr) return;
  const std::string icon = notice_icon(find_icon(app_icon(app_id)));
  g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "Notify",
                         g_variant_new("(susssasa{sv}i)", "drovek server", 0u, icon.c_str(),
                                       notification.summary.c_str(), notification.body.c_str(),
                                       nullptr, nullptr, kDefaultExpiry),
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kNotifyTimeoutMs, nullptr,
                         on_notified, nullptr);
}

}  // namespace drovek::toolkit
