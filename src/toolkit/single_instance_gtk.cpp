// One shell per user session on Linux: the first start owns the bundle
// identifier as a name on the session bus and serves OpenPanel there; a later
// start finds the name owned and calls it instead of starting a second shell,
// which would share the server and stop it under the first one.
#include <string>
#include <utility>

#include "toolkit/dbus_session.h"
#include "toolkit/desktop.h"

namespace drovek::toolkit {
namespace {

constexpr guint32 kRequestNameDoNotQueue = 4;
constexpr guint32 kRequestNamePrimaryOwner = 1;
constexpr gint kOpenPanelTimeoutMs = 10'000;

// "dev.drovek.server-app": the object /dev/drovek/server_app with the
// interface dev.drovek.server_app, a dash being no part of those.
std::string object_path(std::string_view app_id) {
  std::string path = "/";
  for (char c : app_id) path += c == '.' ? '/' : c == '-' ? '_' : c;
  return path;
}

std::string interface_name(std::string_view app_id) {
  std::string name(app_id);
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name;
}

class BusGuard final : public InstanceGuard {
 public:
  BusGuard(GDBusConnection* bus, std::string_view app_id, std::function<void()> open_panel)
      : bus_(bus),
        path_(object_path(app_id)),
        node_(g_dbus_node_info_new_for_xml(("<node><interface name='" + interface_name(app_id) +
                                            "'><method name='OpenPanel'/></interface></node>")
                                               .c_str(),
                                           nullptr)),
        open_panel_(std::move(open_panel)) {
    static const GDBusInterfaceVTable vtable{&BusGuard::on_method_call, nullptr, nullptr, {}};
    registration_ = g_dbus_connection_register_object(bus_, path_.c_str(), node_->interfaces[0],
                                                      &vtable, this, nullptr, nullptr);
  }

  ~BusGuard() override {
    if (registration_ != 0) g_dbus_connection_unregister_object(bus_, registration_);
    g_dbus_node_info_unref(node_);
  }

  const std::string& path() const { return path_; }
  const char* interface() const { return node_->interfaces[0]->name; }

 private:
  static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar*, GVariant*, GDBusMethodInvocation* invocation,
                             gpointer self) {
    // Answered first: the later start need not wait for the panel gate.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    static_cast<BusGuard*>(self)->open_panel_();
  }

  GDBusConnection* const bus_;
  const std::string path_;
  GDBusNodeInfo* const node_;
  const std::function<void()> open_panel_;
  guint registration_ = 0;
};

// Whether this start now owns `name`; false also when the bus would not say.
bool own_name(GDBusConnection* bus, std::string_view name) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", std::string(name).c_str(), kRequestNameDoNotQueue),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (reply == nullptr) return false;
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  return answer == kRequestNamePrimaryOwner;
}

}  // namespace

InstanceClaim claim_single_instance(std::string_view app_id, std::function<void()> open_panel) {
  GDBusConnection* bus = session_bus();
  if (bus == nullptr) return {};
  // Served before the name is taken, so that a later start never finds the
  // name without the method.
  auto guard = std::make_unique<BusGuard>(bus, app_id, std::move(open_panel));
  if (own_name(bus, app_id)) return {.handed_over = false, .guard = std::move(guard)};

  GVariant* reply = g_dbus_connection_call_sync(
      bus, std::string(app_id).c_str(), guard->path().c_str(), guard->interface(), "OpenPanel",
      nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kOpenPanelTimeoutMs, nullptr, nullptr);
  if (reply == nullptr) return {};  // the other shell did not answer: start as without a bus
  g_variant_unref(reply);
  return {.handed_over = true, .guard = nullptr};
}

}  // namespace drovek::toolkit
