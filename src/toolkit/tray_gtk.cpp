// The choice between the StatusNotifierItem and the XEmbed icon, made at
// start and again whenever the StatusNotifierWatcher (the panel) comes or
// goes. XEmbed icons exist on X11 only: on Wayland the item waits for a
// watcher, however long that takes.
#include <gdk/gdkx.h>

#include <memory>
#include <string>
#include <utility>

#include "common/log.h"
#include "desktop/dbus_session.h"
#include "desktop/glib_ptr.h"
#include "desktop/sni_item.h"
#include "toolkit/desktop.h"
#include "toolkit/tray_xembed_gtk.h"

namespace drovek::toolkit {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
// A panel that restarts is back within this, and a watcher that takes the
// item answers within it; one that stays away or silent longer is taken to
// be gone, and the XEmbed icon takes the item's place.
constexpr guint kWatcherGraceMs = 3000;
// A watcher that is not ready yet is asked again after this, then after
// twice as long each time, while the grace lasts.
constexpr guint kFirstRetryMs = 100;
// The longest the start waits for the bus to name the watcher.
constexpr gint kOwnerTimeoutMs = 1000;

// The unique name of the watcher running now, or nothing.
std::string watcher_owner(GDBusConnection* bus) {
  const GVariantPtr reply(g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
      g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
      kOwnerTimeoutMs, nullptr, nullptr));
  if (!reply) return {};
  const gchar* owner = nullptr;
  g_variant_get(reply.get(), "(&s)", &owner);
  return owner;
}

bool can_embed() {
  return GDK_IS_X11_DISPLAY(gdk_display_get_default());
}

// Where no icon can be shown at all.
class NoTray final : public TrayIcon {};

class SessionTray final : public TrayIcon {
 public:
  SessionTray(GDBusConnection* bus, std::string app_id, const TrayIconOptions& options,
              std::function<void(const TrayEvent&)> on_event)
      : bus_(bus), app_id_(std::move(app_id)), options_(options), on_event_(std::move(on_event)) {}

  ~SessionTray() override {
    if (watch_ != 0) g_bus_unwatch_name(watch_);
    stop_timer(grace_);
    stop_timer(retry_);
  }

  // The icon the desktop shows now, then a watch on the watcher.
  static Result<std::unique_ptr<TrayIcon>> show(GDBusConnection* bus, std::string app_id,
                                                const TrayIconOptions& options,
                                                std::function<void(const TrayEvent&)> on_event) {
    auto tray = std::make_unique<SessionTray>(bus, std::move(app_id), options, std::move(on_event));
    if (std::string owner = watcher_owner(bus); !owner.empty()) {
      tray->show_item(std::move(owner));
    } else if (can_embed()) {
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
    if (tray->watcher_ != owner) tray->show_item(owner);
  }

  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
    auto* tray = static_cast<SessionTray*>(self);
    tray->watcher_.clear();
    tray->stop_timer(tray->retry_);
    // The grace counts from the watcher's going.
    tray->stop_timer(tray->grace_);
    if (!tray->xembed_) tray->start_grace();
  }

  static void stop_timer(guint& source) {
    if (source != 0) g_source_remove(std::exchange(source, 0));
  }

  // Falls back once the grace is over, unless a watcher has shown the item.
  void start_grace() {
    grace_ = g_timeout_add(
        kWatcherGraceMs,
        [](gpointer self) {
          auto* tray = static_cast<SessionTray*>(self);
          tray->grace_ = 0;
          tray->stop_timer(tray->retry_);
          tray->fall_back();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  // The item, registered with the watcher that `owner` names.
  void show_item(std::string owner) {
    stop_timer(grace_);
    stop_timer(retry_);
    watcher_ = std::move(owner);
    retry_delay_ms_ = kFirstRetryMs;
    if (!item_) item_ = std::make_unique<SniItem>(bus_, app_id_, options_, on_event_);
    start_grace();
    register_item();
  }

  void register_item() {
    item_->register_with_watcher(
        [this, watcher = watcher_](SniItem::Answer answer) { on_answer(watcher, answer); });
  }

  void on_answer(const std::string& watcher, SniItem::Answer answer) {
    // An answer from a watcher since gone counts for nothing.
    if (watcher != watcher_) return;
    switch (answer) {
      case SniItem::Answer::Registered:
        // Also after the grace: a watcher that was slow to answer has it now.
        stop_timer(grace_);
        xembed_.reset();
        break;
      case SniItem::Answer::NotYet:
        if (grace_ != 0) retry_later();
        break;
      case SniItem::Answer::Refused:
        stop_timer(grace_);
        fall_back();
        break;
    }
  }

  void retry_later() {
    retry_ = g_timeout_add(
        retry_delay_ms_,
        [](gpointer self) {
          auto* tray = static_cast<SessionTray*>(self);
          tray->retry_ = 0;
          tray->register_item();
          return G_SOURCE_REMOVE;
        },
        this);
    retry_delay_ms_ *= 2;
  }

  void fall_back() {
    if (xembed_ || !can_embed()) return;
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
  std::string watcher_;               // the unique name of the watcher asked
  guint watch_ = 0;
  guint grace_ = 0;  // the timeout after which a silent or vanished watcher is gone
  guint retry_ = 0;  // the timeout after which a watcher not yet ready is asked again
  guint retry_delay_ms_ = kFirstRetryMs;
};

}  // namespace

Result<std::unique_ptr<TrayIcon>> show_tray_icon(const TrayIconOptions& options,
                                                 std::string_view app_id,
                                                 std::function<void(const TrayEvent&)> on_event) {
  GDBusConnection* bus = session_bus();
  if (bus != nullptr) {
    return SessionTray::show(bus, std::string(app_id), options, std::move(on_event));
  }
  if (can_embed()) return show_xembed_icon(options, std::move(on_event));
  log_app("没有会话总线,无法显示托盘图标");
  return std::unique_ptr<TrayIcon>(std::make_unique<NoTray>());
}

}  // namespace drovek::toolkit
