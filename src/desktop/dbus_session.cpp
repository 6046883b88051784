#include "desktop/dbus_session.h"

#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "common/immortal.h"
#include "common/log.h"
#include "common/result.h"
#include "common/thread.h"
#include "desktop/glib_ptr.h"

namespace drovek::toolkit {
namespace {

// Gives up on a bus that did not answer in time, for the whole process: GTK
// (its file-transfer portal, when a web view is made) and the accessibility
// bridge connect to the session bus by themselves, with no deadline. Pointed
// at an address that fails at once, they carry on as without a bus. The
// programs the shell starts get it too: they would wait on the same silent
// bus.
void give_up_on_the_bus() {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null", 1);
  log_app("会话总线没有应答,按没有会话总线的方式运行");
}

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
  const GCharPtr escaped(g_dbus_address_escape_value(path.c_str()));
  return std::string("unix:path=") + escaped.get();
}

// One attempt at connecting, shared by the thread that makes it and the main
// thread that waits for it, for as long as either needs it.
struct Attempt {
  std::mutex mutex;
  std::condition_variable finished_signal;
  bool finished = false;   // guarded by mutex
  bool abandoned = false;  // guarded by mutex
  GDBusConnectionPtr connection;
  const GCancellablePtr cancellable{g_cancellable_new()};
};

// The connection, or null when the bus cannot be reached within
// kStartBusDeadline. GLib has no deadline for connecting (a stopped bus
// daemon accepts the socket and never authenticates it), so a thread of its
// own connects while this one waits; one that comes too late is cancelled,
// and its connection closed if it is made all the same.
GDBusConnectionPtr connect_session_bus() {
  const std::optional<std::string> address = session_bus_address();
  if (!address) return nullptr;
  auto attempt = std::make_shared<Attempt>();
  Result<void, OsError> started = start_detached_thread([attempt, address = *address] {
    GDBusConnectionPtr connection(g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, attempt->cancellable.get(), nullptr));
    std::lock_guard lock(attempt->mutex);
    if (attempt->abandoned) {
      if (connection) g_dbus_connection_close(connection.get(), nullptr, nullptr, nullptr);
      return;
    }
    attempt->connection = std::move(connection);
    attempt->finished = true;
    attempt->finished_signal.notify_one();
  });
  if (!started.ok()) return nullptr;
  std::unique_lock lock(attempt->mutex);
  if (!attempt->finished_signal.wait_for(lock, kStartBusDeadline,
                                         [&] { return attempt->finished; })) {
    attempt->abandoned = true;
    g_cancellable_cancel(attempt->cancellable.get());
    give_up_on_the_bus();
    return nullptr;
  }
  // A bus that cannot be reached is as good as none: the application then
  // runs as it does without one.
  return std::move(attempt->connection);
}

struct SessionBus {
  GDBusConnectionPtr connection = connect_session_bus();
  bool forsaken = false;
};

SessionBus& the_session_bus() {
  // Never destroyed: the connection ends with the process.
  static Immortal<SessionBus> bus;
  return bus.get();
}

}  // namespace

GDBusConnection* session_bus() {
  SessionBus& bus = the_session_bus();
  return bus.forsaken ? nullptr : bus.connection.get();
}

void forsake_session_bus() {
  SessionBus& bus = the_session_bus();
  if (bus.forsaken || !bus.connection) return;
  bus.forsaken = true;
  give_up_on_the_bus();
}

}  // namespace drovek::toolkit
