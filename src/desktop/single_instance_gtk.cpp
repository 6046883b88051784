// One shell per user session on Linux: the first start owns the bundle
// identifier as a name on the session bus and serves OpenPanel there; a later
// start finds the name owned and calls it instead of starting a second shell,
// which would share the server and stop it under the first one. It hands
// over only to a shell of this user running the shell's very executable:
// whatever else holds the name is left alone, and the start runs as a shell
// of its own without it.
#include "desktop/single_instance_gtk.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "common/log.h"
#include "desktop/dbus_session.h"
#include "desktop/glib_ptr.h"
#include "desktop/single_instance.h"

namespace drovek::toolkit {
namespace {

constexpr guint32 kRequestNameDoNotQueue = 4;
constexpr guint32 kRequestNamePrimaryOwner = 1;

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
  }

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
  const GDBusNodeInfoPtr node_;
  const std::function<void()> open_panel_;
  guint registration_ = 0;
};

// What a call made while starting came to: its reply, or why there is none.
struct Answer {
  GVariantPtr reply;
  bool timed_out = false;  // the bus (or the callee) did not answer in time
};

// Every call of the claim shares one deadline.
class StartCalls {
 public:
  explicit StartCalls(GDBusConnection* bus)
      : bus_(bus), deadline_(std::chrono::steady_clock::now() + kStartBusDeadline) {}

  Answer call(const char* destination, const char* path, const char* interface, const char* method,
              GVariant* parameters, const char* reply_type) const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      if (parameters != nullptr) g_variant_unref(g_variant_ref_sink(parameters));  // unsent
      return {.reply = nullptr, .timed_out = true};
    }
    GError* failure = nullptr;
    GVariantPtr reply(g_dbus_connection_call_sync(
        bus_, destination, path, interface, method, parameters,
        reply_type == nullptr ? nullptr : G_VARIANT_TYPE(reply_type),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<gint>(left.count()), nullptr, &failure));
    const GErrorPtr error(failure);
    return {.reply = std::move(reply),
            .timed_out = error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT)};
  }

  Answer call_bus(const char* method, GVariant* parameters, const char* reply_type) const {
    return call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
                parameters, reply_type);
  }

 private:
  GDBusConnection* const bus_;
  const std::chrono::steady_clock::time_point deadline_;
};

// Whether the file a process runs is `executable`, by device and inode.
bool runs_executable(guint32 pid, const char* executable) {
  struct stat theirs {};
  struct stat shell {};
  const std::string their_exe = "/proc/" + std::to_string(pid) + "/exe";
  return stat(their_exe.c_str(), &theirs) == 0 && stat(executable, &shell) == 0 &&
         theirs.st_dev == shell.st_dev && theirs.st_ino == shell.st_ino;
}

// Who holds the name: the unique name of a shell of this user running
// `shell_executable`, or nothing when it is anything else.
struct Holder {
  std::optional<std::string> shell;
  bool timed_out = false;
};

Holder name_holder(const StartCalls& calls, std::string_view name, const char* shell_executable) {
  Answer owner =
      calls.call_bus("GetNameOwner", g_variant_new("(s)", std::string(name).c_str()), "(s)");
  if (!owner.reply) return {.shell = std::nullopt, .timed_out = owner.timed_out};
  const gchar* unique_name = nullptr;
  g_variant_get(owner.reply.get(), "(&s)", &unique_name);
  Answer credentials =
      calls.call_bus("GetConnectionCredentials", g_variant_new("(s)", unique_name), "(a{sv})");
  if (!credentials.reply) return {.shell = std::nullopt, .timed_out = credentials.timed_out};
  const GVariantPtr found(g_variant_get_child_value(credentials.reply.get(), 0));
  guint32 uid = 0;
  guint32 pid = 0;
  const bool ours = g_variant_lookup(found.get(), "UnixUserID", "u", &uid) &&
                    g_variant_lookup(found.get(), "ProcessID", "u", &pid) && uid == geteuid() &&
                    runs_executable(pid, shell_executable);
  return {.shell = ours ? std::optional<std::string>(unique_name) : std::nullopt,
          .timed_out = false};
}

// What asking the name's holder came to.
enum class Asked {
  answered,      // a shell of ours answered: it does what it was asked
  not_a_shell,   // the name is free, or held by anything but a shell of ours
  shell_silent,  // a shell of ours did not answer in time
  bus_silent,    // the bus itself did not answer in time
};

Asked ask_holder(const StartCalls& calls, std::string_view app_id, const char* shell_executable,
                 Handover handover) {
  const Holder holder = name_holder(calls, app_id, shell_executable);
  if (holder.timed_out) return Asked::bus_silent;
  if (!holder.shell) return Asked::not_a_shell;
  // Called at the shell's unique name: whoever takes the name meanwhile is
  // not asked. Asked for nothing, it still shows that it answers: the bus
  // connection answers a ping by itself.
  const bool open_panel = handover == Handover::OpenPanel;
  const std::string path = open_panel ? object_path(app_id) : "/";
  const std::string interface = open_panel ? interface_name(app_id) : "org.freedesktop.DBus.Peer";
  Answer answer = calls.call(holder.shell->c_str(), path.c_str(), interface.c_str(),
                             open_panel ? "OpenPanel" : "Ping", nullptr, nullptr);
  return answer.reply ? Asked::answered : Asked::shell_silent;
}

// This process is the shell once the launcher has handed over to it.
constexpr const char* kThisExecutable = "/proc/self/exe";

}  // namespace

InstanceClaim claim_single_instance(std::string_view app_id, Handover handover,
                                    std::function<void()> open_panel) {
  GDBusConnection* bus = session_bus();
  if (bus == nullptr) return {};
  const StartCalls calls(bus);
  // Served before the name is taken, so that a later start never finds the
  // name without the method.
  auto guard = std::make_unique<BusGuard>(bus, app_id, std::move(open_panel));
  Answer request = calls.call_bus(
      "RequestName", g_variant_new("(su)", std::string(app_id).c_str(), kRequestNameDoNotQueue),
      "(u)");
  if (!request.reply) {
    if (request.timed_out) forsake_session_bus();
    return {};
  }
  guint32 answer = 0;
  g_variant_get(request.reply.get(), "(u)", &answer);
  if (answer == kRequestNamePrimaryOwner) return {.handed_over = false, .guard = std::move(guard)};

  switch (ask_holder(calls, app_id, kThisExecutable, handover)) {
    case Asked::answered:
      return {.handed_over = true, .guard = nullptr};
    case Asked::bus_silent:
      forsake_session_bus();
      return {};
    case Asked::not_a_shell:
      log_app(std::string(app_id) + " 已被其他程序占用,以独立实例启动");
      return {};
    case Asked::shell_silent:
      // The other shell did not answer in time: a shell of its own.
      return {};
  }
  return {};
}

bool hand_over_to_running_shell(std::string_view app_id, const char* shell_executable,
                                Handover handover) {
  GDBusConnection* bus = session_bus();
  if (bus == nullptr) return false;
  switch (ask_holder(StartCalls(bus), app_id, shell_executable, handover)) {
    case Asked::answered:
      return true;
    case Asked::bus_silent:
      // The shell this start becomes then runs as without a bus at once,
      // rather than waiting for it again.
      forsake_session_bus();
      return false;
    case Asked::not_a_shell:
    case Asked::shell_silent:
      return false;
  }
  return false;
}

}  // namespace drovek::toolkit
