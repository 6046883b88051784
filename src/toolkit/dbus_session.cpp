#include "toolkit/dbus_session.h"

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace drovek::toolkit {
namespace {

// Where the session's bus listens, as the session announces it. GLib's own
// lookup would start a bus of its own (dbus-launch) where none is announced,
// and that bus would outlive the application.
std::optional<std::string> session_bus_address() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return address;
  // The bus of a systemd user session.
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  if (runtime_dir == nullptr || *runtime_dir == '\0') return std::nullopt;
  const std::string path = std::string(runtime_dir) + "/bus";
  struct stat status {};
  if (stat(path.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode)) return std::nullopt;
  gchar* escaped = g_dbus_address_escape_value(path.c_str());
  std::string unix_address = std::string("unix:path=") + escaped;
  g_free(escaped);
  return unix_address;
}

GDBusConnection* connect_session_bus() {
  const std::optional<std::string> address = session_bus_address();
  if (!address) return nullptr;
  // A bus that cannot be reached is as good as none: the application then
  // runs as it does without one.
  return g_dbus_connection_new_for_address_sync(
      address->c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

}  // namespace

GDBusConnection* session_bus() {
  static GDBusConnection* const bus = connect_session_bus();
  return bus;
}

}  // namespace drovek::toolkit
