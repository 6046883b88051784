#include "desktop/sni_item.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/popupwin.h>

#include <array>
#include <string_view>
#include <utility>

#include "toolkit/tray_xembed_gtk.h"

namespace drovek::toolkit {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";

// Every property of the interface, those this item does not use included:
// panels read them all and complain of any that is missing.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/>
    </method>
  </interface>
</node>)xml";

// The protocol's pixmaps: ARGB32 in network byte order, of the image as
// panels that tint nothing draw it.
GVariant* icon_pixmaps(const TrayIconOptions& options) {
  const RgbaImage image = untinted_tray_image(options);
  std::string argb;
  argb.reserve(size_t{image.width} * image.height * 4);
  for (size_t i = 0, n = size_t{image.width} * image.height; i < n; ++i) {
    const uint8_t* rgba = &image.pixels[4 * i];
    argb += static_cast<char>(rgba[3]);
    argb += static_cast<char>(rgba[0]);
    argb += static_cast<char>(rgba[1]);
    argb += static_cast<char>(rgba[2]);
  }
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  GVariant* pixmap = g_variant_new("(ii@ay)", static_cast<gint32>(image.width),
                                   static_cast<gint32>(image.height), bytes);
  return g_variant_ref_sink(g_variant_new_array(nullptr, &pixmap, 1));
}

GVariant* no_pixmaps() {
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

std::string item_bus_name() {
  return "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
}

// Errors of a watcher that is not ready yet: its name is taken before its
// object is exported, or it is too busy to answer.
bool not_there_yet(const GError* error) {
  if (error->domain != G_DBUS_ERROR) return false;
  switch (error->code) {
    case G_DBUS_ERROR_UNKNOWN_OBJECT:
    case G_DBUS_ERROR_UNKNOWN_INTERFACE:
    case G_DBUS_ERROR_UNKNOWN_METHOD:
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_REPLY:
    case G_DBUS_ERROR_TIMEOUT:
      return true;
    default:
      return false;
  }
}

}  // namespace

SniItem::SniItem(GDBusConnection* bus, std::string app_id, const TrayIconOptions& options,
                 std::function<void(const TrayEvent&)> on_event)
    : bus_(bus),
      app_id_(std::move(app_id)),
      title_(wxTheApp->GetAppDisplayName().utf8_string()),
      tooltip_(options.tooltip),
      menu_(options.menu.native()),
      on_event_(std::move(on_event)),
      pixmaps_(icon_pixmaps(options)),
      dbus_menu_(bus, kMenuPath, options.menu.native()),
      object_(bus, kItemPath, kIntrospection, this) {
  // Not queued behind a program that holds the name: the item then goes by
  // the connection's unique name.
  name_ = g_bus_own_name_on_connection(
      bus_, item_bus_name().c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      [](GDBusConnection*, const gchar* name, gpointer self) {
        static_cast<SniItem*>(self)->on_name_settled(name);
      },
      [](GDBusConnection* bus, const gchar*, gpointer self) {
        // No connection once the bus has gone, and then no name to go by.
        const gchar* unique_name =
            bus != nullptr ? g_dbus_connection_get_unique_name(bus) : nullptr;
        if (unique_name != nullptr) static_cast<SniItem*>(self)->on_name_settled(unique_name);
      },
      this, nullptr);
}

SniItem::~SniItem() {
  *alive_ = false;
  // A registration still under way then ends without reaching this item.
  if (registration_) g_cancellable_cancel(registration_.get());
  if (pending_menu_ != 0) g_source_remove(pending_menu_);
  g_bus_unown_name(name_);
}

void SniItem::on_name_settled(std::string service) {
  service_ = std::move(service);
  if (std::exchange(registration_waits_for_name_, false)) send_registration();
}

void SniItem::register_with_watcher(std::function<void(Answer)> on_answer) {
  if (registration_) g_cancellable_cancel(registration_.get());
  registration_.reset(g_cancellable_new());
  on_answer_ = std::move(on_answer);
  if (service_.empty()) {
    registration_waits_for_name_ = true;
  } else {
    send_registration();
  }
}

void SniItem::send_registration() {
  g_dbus_connection_call(
      bus_, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
      "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem",
      g_variant_new("(s)", service_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, G_MAXINT,
      registration_.get(),
      [](GObject* bus, GAsyncResult* result, gpointer self) {
        GError* failure = nullptr;
        const GVariantPtr reply(
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &failure));
        const GErrorPtr error(failure);
        // Cancelled: the item may be gone, and nobody waits for the answer.
        if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
        Answer answer = Answer::Registered;
        if (error) answer = not_there_yet(error.get()) ? Answer::NotYet : Answer::Refused;
        // Taken out first: the handler may register again.
        const auto on_answer = std::exchange(static_cast<SniItem*>(self)->on_answer_, nullptr);
        on_answer(answer);
      },
      this);
}

void SniItem::pop_up_menu(gint32 x, gint32 y) {
  // A menu of its own needs a window to hang from on Wayland; there the
  // panels draw the exported menu themselves.
  if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) return;
  // One pop-up at a time, however many calls come.
  if (menu_shown_ || pending_menu_ != 0) return;
  menu_x_ = x;
  menu_y_ = y;
  // From the event loop: a pop-up runs a loop of its own until it closes.
  pending_menu_ = g_idle_add(
      [](gpointer self) {
        auto* item = static_cast<SniItem*>(self);
        item->pending_menu_ = 0;
        item->show_menu();
        return G_SOURCE_REMOVE;
      },
      this);
}

void SniItem::show_menu() {
  // wxWidgets pops a menu up from a window: a pixel-sized one of its own at
  // the point the panel names, outside the window manager's control.
  const std::shared_ptr<bool> alive = alive_;
  const std::shared_ptr<WxMenu> menu = menu_;
  auto* anchor = new wxPopupWindow(nullptr, wxBORDER_NONE);
  anchor->SetSize(menu_x_, menu_y_, 1, 1);
  anchor->Show();
  menu_shown_ = true;
  anchor->PopupMenu(&menu->menu(), 0, 0);  // back once the menu has closed
  anchor->Destroy();
  if (*alive) menu_shown_ = false;
}

void SniItem::on_method_call(std::string_view name, GVariant* parameters,
                             GDBusMethodInvocation* invocation) {
  if (name == "Scroll") {
    // Scrolling does nothing here; an orientation the protocol does not
    // know is refused, as any argument out of bounds is.
    const gchar* orientation = nullptr;
    g_variant_get(parameters, "(i&s)", nullptr, &orientation);
    if (g_ascii_strcasecmp(orientation, "vertical") != 0 &&
        g_ascii_strcasecmp(orientation, "horizontal") != 0) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                            "no such orientation");
      return;
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  gint32 x = 0;
  gint32 y = 0;
  g_variant_get(parameters, "(ii)", &x, &y);
  // Answered first: the panel gate may take a while.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (name == "Activate") {
    on_event_({TrayEvent::Button::Left, TrayEvent::State::Up});
  } else if (name == "SecondaryActivate") {
    on_event_({TrayEvent::Button::Middle, TrayEvent::State::Up});
  } else if (name == "ContextMenu") {
    on_event_({TrayEvent::Button::Right, TrayEvent::State::Down});
    pop_up_menu(x, y);
  }
}

GVariant* SniItem::on_get_property(std::string_view property) const {
  using Getter = GVariant* (*)(const SniItem&);
  static constexpr std::array<std::pair<std::string_view, Getter>, 16> kProperties{{
      {"Category", [](const SniItem&) { return g_variant_new_string("ApplicationStatus"); }},
      {"Id", [](const SniItem& item) { return g_variant_new_string(item.app_id_.c_str()); }},
      {"Title", [](const SniItem& item) { return g_variant_new_string(item.title_.c_str()); }},
      {"Status", [](const SniItem&) { return g_variant_new_string("Active"); }},
      {"WindowId", [](const SniItem&) { return g_variant_new_int32(0); }},
      {"IconName",
       [](const SniItem& item) { return g_variant_new_string(item.icon_name().c_str()); }},
      {"IconPixmap", [](const SniItem& item) { return g_variant_ref(item.pixmaps_.get()); }},
      {"IconThemePath",
       [](const SniItem& item) { return g_variant_new_string(item.icon_theme_path().c_str()); }},
      {"OverlayIconName", [](const SniItem&) { return g_variant_new_string(""); }},
      {"OverlayIconPixmap", [](const SniItem&) { return no_pixmaps(); }},
      {"AttentionIconName", [](const SniItem&) { return g_variant_new_string(""); }},
      {"AttentionIconPixmap", [](const SniItem&) { return no_pixmaps(); }},
      {"AttentionMovieName", [](const SniItem&) { return g_variant_new_string(""); }},
      {"ToolTip",
       [](const SniItem& item) {
         return g_variant_new("(sa(iiay)ss)", "", nullptr, item.tooltip_.c_str(), "");
       }},
      {"ItemIsMenu", [](const SniItem&) { return g_variant_new_boolean(FALSE); }},
      {"Menu", [](const SniItem&) { return g_variant_new_object_path(kMenuPath); }},
  }};
  // GDBus asks only for the properties the introspection names.
  for (const auto& [name, getter] : kProperties) {
    if (name == property) return getter(*this);
  }
  return nullptr;
}

}  // namespace drovek::toolkit
