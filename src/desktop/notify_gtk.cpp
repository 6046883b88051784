// Desktop notifications on Linux: org.freedesktop.Notifications on the
// session bus.
#include <gio/gio.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "common/log.h"
#include "desktop/dbus_session.h"
#include "desktop/glib_ptr.h"
#include "toolkit/desktop.h"
#include "toolkit/theme_icon.h"

namespace drovek::toolkit {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr int kCallTimeoutMs = 1000;
// The notification server's own default for how long it stays.
constexpr gint32 kDefaultExpiry = -1;
// The action a click on the notification takes.
constexpr const char* kDefaultAction = "default";
// Notifications that wait for the service to tell whether it offers
// actions, and those of ours whose action can still be taken: a run shows
// a few.
constexpr size_t kMaxWaiting = 8;
constexpr size_t kMaxOffering = 16;

// What this process knows of the notification service; main thread only,
// where GIO runs the replies and signals of the session bus.
struct Notifier {
  enum class Capabilities { Unknown, Asking, Known };
  Capabilities capabilities = Capabilities::Unknown;
  bool offers_actions = false;                               // once Known
  std::deque<std::pair<std::string, Notification>> waiting;  // app id, notification
  // The ids of our notifications that offer the action, oldest first.
  std::deque<guint32> offering;
  GDBusConnection* subscribed = nullptr;  // the bus of the subscriptions
  std::function<void()> on_action;
};

Notifier& notifier() {
  static Notifier state;  // main thread only
  return state;
}

// No notification server on the bus: the log line is all the user gets, as
// on a desktop without notifications, and that is no failure.
bool is_absent_service(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
}

void log_failure(const GError* error) {
  if (!is_absent_service(error)) log_app(std::string("无法显示通知: ") + error->message);
}

void on_notified(GObject* bus, GAsyncResult* result, gpointer offered_action) {
  GError* raw_error = nullptr;
  const GVariantPtr reply(
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &raw_error));
  const GErrorPtr error(raw_error);
  if (error) {
    log_failure(error.get());
    return;
  }
  if (offered_action == nullptr) return;
  guint32 id = 0;
  g_variant_get(reply.get(), "(u)", &id);
  std::deque<guint32>& offering = notifier().offering;
  offering.push_back(id);
  if (offering.size() > kMaxOffering) offering.pop_front();
}

void notify(GDBusConnection* bus, const std::string& app_id, const Notification& notification) {
  const bool with_action = !notification.action_label.empty() && notifier().offers_actions;
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  if (with_action) {
    g_variant_builder_add(&actions, "s", kDefaultAction);
    g_variant_builder_add(&actions, "s", notification.action_label.c_str());
  }
  g_dbus_connection_call(bus, kService, kPath, kService, "Notify",
                         g_variant_new("(susssasa{sv}i)", "drovek server", 0u, app_id.c_str(),
                                       notification.summary.c_str(), notification.body.c_str(),
                                       &actions, nullptr, kDefaultExpiry),
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
                         on_notified, with_action ? GINT_TO_POINTER(1) : nullptr);
}

// Sends what waited for the service's capabilities, with the answer or
// without one: a service that does not say offers no actions.
void on_capabilities(GObject* source, GAsyncResult* result, gpointer) {
  auto* bus = G_DBUS_CONNECTION(source);
  GError* raw_error = nullptr;
  const GVariantPtr reply(g_dbus_connection_call_finish(bus, result, &raw_error));
  const GErrorPtr error(raw_error);
  Notifier& state = notifier();
  state.offers_actions = false;
  if (reply) {
    GVariantIter* names = nullptr;
    g_variant_get(reply.get(), "(as)", &names);
    const char* name = nullptr;
    while (g_variant_iter_loop(names, "&s", &name)) {
      if (g_strcmp0(name, "actions") == 0) state.offers_actions = true;
    }
    g_variant_iter_free(names);
  }
  // Asked again of the next service when there was none to answer.
  state.capabilities = reply ? Notifier::Capabilities::Known : Notifier::Capabilities::Unknown;
  std::deque<std::pair<std::string, Notification>> waiting = std::move(state.waiting);
  state.waiting.clear();
  for (const auto& [app_id, notification] : waiting) notify(bus, app_id, notification);
}

void ask_capabilities(GDBusConnection* bus) {
  notifier().capabilities = Notifier::Capabilities::Asking;
  g_dbus_connection_call(bus, kService, kPath, kService, "GetCapabilities", nullptr,
                         G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
                         on_capabilities, nullptr);
}

void on_action_invoked(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant* parameters, gpointer) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
  guint32 id = 0;
  const char* action = nullptr;
  g_variant_get(parameters, "(u&s)", &id, &action);
  Notifier& state = notifier();
  // Only a notification of ours that offered the action takes it.
  const auto ours = std::find(state.offering.begin(), state.offering.end(), id);
  if (ours == state.offering.end() || g_strcmp0(action, kDefaultAction) != 0) return;
  if (state.on_action) state.on_action();
}

void on_notification_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                            const gchar*, GVariant* parameters, gpointer) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
  guint32 id = 0;
  guint32 reason = 0;
  g_variant_get(parameters, "(uu)", &id, &reason);
  std::deque<guint32>& offering = notifier().offering;
  offering.erase(std::remove(offering.begin(), offering.end(), id), offering.end());
}

// Another service, or none: what the last one said and showed no longer
// holds.
void on_service_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                              const gchar*, GVariant*, gpointer) {
  Notifier& state = notifier();
  if (state.capabilities == Notifier::Capabilities::Known) {
    state.capabilities = Notifier::Capabilities::Unknown;
    state.offers_actions = false;
  }
  state.offering.clear();
}

// The signals of the service, once per connection. The bus delivers them
// only from the connection that owns the service's name.
void subscribe(GDBusConnection* bus) {
  Notifier& state = notifier();
  if (state.subscribed == bus) return;
  state.subscribed = bus;
  g_dbus_connection_signal_subscribe(bus, kService, kService, "ActionInvoked", kPath, nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_action_invoked, nullptr, nullptr);
  g_dbus_connection_signal_subscribe(bus, kService, kService, "NotificationClosed", kPath, nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_notification_closed, nullptr,
                                     nullptr);
  g_dbus_connection_signal_subscribe(bus, "org.freedesktop.DBus", "org.freedesktop.DBus",
                                     "NameOwnerChanged", "/org/freedesktop/DBus", kService,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_service_owner_changed, nullptr,
                                     nullptr);
}

}  // namespace

void show_notification(std::string_view app_id, const Notification& notification) {
  GDBusConnection* bus = session_bus();
  if (bus == nullptr) return;
  Notifier& state = notifier();
  const std::string icon = notice_icon(find_icon(app_icon(app_id)));
  // Beyond the few that wait, a notification goes without its action.
  if (notification.action_label.empty() || state.capabilities == Notifier::Capabilities::Known ||
      state.waiting.size() == kMaxWaiting) {
    notify(bus, icon, notification);
    return;
  }
  // Whether to offer the action depends on the service: asked once, and
  // the notification waits for the answer, a second at most.
  subscribe(bus);
  state.waiting.emplace_back(icon, notification);
  if (state.capabilities == Notifier::Capabilities::Unknown) ask_capabilities(bus);
}

void set_up_notifications(std::function<void()> on_activated) {
  notifier().on_action = std::move(on_activated);
}

}  // namespace drovek::toolkit
