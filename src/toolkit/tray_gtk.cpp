// The choice between the StatusNotifierItem and the XEmbed icon, made at
// start and again whenever the StatusNotifierWatcher (the panel) comes or
// goes.
#include <memory>
#include <string>
#include <utility>

#include "toolkit/dbus_session.h"
#include "toolkit/desktop.h"
#include "toolkit/sni_item.h"
#include "toolkit/tray_xembed_gtk.h"

namespace drovek::toolkit {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
// A panel that restarts is back within this; one that stays away longer is
// taken to be gone, and the XEmbed icon takes the item's place.
constexpr guint kWatcherGraceSeconds = 3;

// The unique name of the watcher running now, or nothing.
std::string watcher_owner(GDBusConnection* bus) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
      g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, nullptr);
  if (reply == nullptr) return {};
  const gchar* owner = nullptr;
  g_variant_get(reply, "(&s)", &owner);
  std::string found(owner);
  g_variant_unref(reply);
  return found;
}

class SessionTray final : public TrayIcon {
 public:
  SessionTray(GDBusConnection* bus, std::string app_id, const TrayIconOptions& options,
              std::function<void(const TrayEvent&)> on_event)
      : bus_(bus), app_id_(std::move(app_id)), options_(options), on_event_(std::move(on_event)) {}

  ~SessionTray() override {
    if (watch_ != 0) g_bus_unwatch_name(watch_);
    if (grace_ != 0) g_source_remove(grace_);
  }

  // The icon the desktop shows now, then a watch on the watcher.
  static Result<std::unique_ptr<TrayIcon>> show(GDBusConnection* bus, std::string app_id,
                                                const TrayIconOptions& options,
                                                std::function<void(const TrayEvent&)> on_event) {
    auto tray = std::make_unique<SessionTray>(bus, std::move(app_id), options, std::move(on_event));
    if (std::string owner = watcher_owner(bus); !owner.empty()) {
      tray->show_item(std::move(owner));
    } else {
      Result<std::unique_ptr<TrayIcon>> icon = show_xembed_icon(tray->options_, tray->on_event_);
      if (!icon.ok()) return icon;
      tray->xembed_ = std::move(icon.value());
    }
    tray->watch_ = g_bus_watch_name_on_connection(
        bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, &SessionTray::on_watcher_appeared,
        &SessionTray::on_watcher_vanished, tray.get(), nullptr);
    return std::unique_ptr<TrayIcon>(std::move(tray));
  }

 private:
  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar* owner,
                                  gpointer self) {
    auto* tray = static_cast<SessionTray*>(self);
    // The first report of the watch may be of the watcher registered with.
    if (tray->registered_with_ != owner) tray->show_item(owner);
  }

  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
    auto* tray = static_cast<SessionTray*>(self);
    tray->registered_with_.clear();
    if (tray->xembed_ || tray->grace_ != 0) return;
    tray->grace_ = g_timeout_add_seconds(
        kWatcherGraceSeconds,
        [](gpointer self) {
          auto* tray = static_cast<SessionTray*>(self);
          tray->grace_ = 0;
          tray->fall_back();
          return G_SOURCE_REMOVE;
        },
        tray);
  }

  // The item, registered with the watcher that `owner` names.
  void show_item(std::string owner) {
    if (grace_ != 0) g_source_remove(std::exchange(grace_, 0));
    registered_with_ = std::move(owner);
    if (!item_) item_ = std::make_unique<SniItem>(bus_, app_id_, options_, on_event_);
    item_->register_with_watcher([this] { fall_back(); });
    xembed_.reset();
  }

  void fall_back() {
    if (xembed_) return;
    Result<std::unique_ptr<TrayIcon>> icon = show_xembed_icon(options_, on_event_);
    // Without one the item stays for a watcher to come; nothing else can show.
    if (icon.ok()) xembed_ = std::move(icon.value());
  }

  GDBusConnection* const bus_;
  const std::string app_id_;
  const TrayIconOptions options_;
  const std::function<void(const TrayEvent&)> on_event_;
  std::unique_ptr<SniItem> item_;     // once a watcher has been seen
  std::unique_ptr<TrayIcon> xembed_;  // while no watcher shows the item
  std::string registered_with_;       // the unique name of that watcher
  guint watch_ = 0;
  guint grace_ = 0;  // the timeout after which a vanished watcher is gone
};

}  // namespace

Result<std::unique_ptr<TrayIcon>> show_tray_icon(const TrayIconOptions& options,
                                                 std::string_view app_id,
                                                 std::function<void(const TrayEvent&)> on_event) {
  GDBusConnection* bus = session_bus();
  if (bus == nullptr) return show_xembed_icon(options, std::move(on_event));
  return SessionTray::show(bus, std::string(app_id), options, std::move(on_event));
}

}  // namespace drovek::toolkit
