/*
 * Publishes the tray icon on the session bus and turns a panel's calls into tray events. The
 * constructor first gathers what panels may ask for, exports the menu and then the item itself,
 * and only then requests the bus name; register_with_watcher comes after that and announces the
 * name. From there on_get_property answers reads from the stored values, while on_method_call
 * answers each call and passes clicks to on_event_. The pending registration holds a bare pointer
 * to the item, so the destructor and the reply callback work together through cancellable_.
 */
#include "toolkit/sni_item.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <wx/app.h>

#include <string_view>
#include <utility>

#include "toolkit/tray_xembed_gtk.h"

namespace drovek::toolkit {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
// Used both to export the menu and to answer the Menu property, so panels are sent to the path
// where the menu is served.
constexpr const char* kMenuPath = "/MenuBar";

// The argument types here must agree with the format strings in on_method_call, and the property
// types with the values on_get_property builds.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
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

// The protocol's pixmaps: ARGB32 in network byte order, with the template
// drawn in the ink the XEmbed icon uses.
GVariant* icon_pixmaps(const TrayIconOptions& options) {
  const RgbaImage& image = options.image;
  const std::optional<wxColour> ink = tray_ink(options);
  std::string argb;
  argb.reserve(size_t{image.width} * image.height * 4);
  // Appending byte by byte makes the order the same on any host: the RGBA pixel 10 20 30 FF
  // becomes FF 10 20 30. With an ink, the colour bytes are replaced and only the alpha is kept.
  for (size_t i = 0, n = size_t{image.width} * image.height; i < n; ++i) {
    const uint8_t* rgba = &image.pixels[4 * i];
    argb += static_cast<char>(rgba[3]);
    argb += static_cast<char>(ink ? ink->Red() : rgba[0]);
    argb += static_cast<char>(ink ? ink->Green() : rgba[1]);
    argb += static_cast<char>(ink ? ink->Blue() : rgba[2]);
  }
  // Copies the bytes, so argb may go away on return.
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  GVariant* pixmap = g_variant_new("(ii@ay)", static_cast<gint32>(image.width),
                                   static_cast<gint32>(image.height), bytes);
  // An array of one size. Sinking the floating reference gives the caller a reference of its own,
  // which the destructor releases.
  return g_variant_ref_sink(g_variant_new_array(nullptr, &pixmap, 1));
}

// Process 4711 gets "org.kde.StatusNotifierItem-4711-1". The constructor and register_with_watcher
// both build the name here, so they agree; the fixed ending allows for one item per process.
std::string item_bus_name() {
  return "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
}

}  // namespace

// Members are initialised in the order the class declares them, which puts object_ after the
// values its property reads need. The wxWidgets application must exist by now, as the title comes
// from it.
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
      cancellable_(g_cancellable_new()),
      object_(bus, kItemPath, kIntrospection, this) {
  // The result is an id for giving the name up again, not word that the name was obtained.
  name_ = g_bus_own_name_on_connection(bus_, item_bus_name().c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                       nullptr, nullptr, nullptr, nullptr);
}

SniItem::~SniItem() {
  // A registration still under way then ends without reaching this item.
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  g_bus_unown_name(name_);
  g_variant_unref(pixmaps_);
}

// The callback is kept in the item because the C callback below receives nothing but `self`. An
// error of the call, such as no watcher on the bus or no reply in time, counts as a refusal.
void SniItem::register_with_watcher(std::function<void()> on_refused) {
  on_refused_ = std::move(on_refused);
  // Sent after the request for the name, so the watcher finds it owned.
  g_dbus_connection_call(
      bus_, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
      "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem",
      g_variant_new("(s)", item_bus_name().c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
      cancellable_,
      [](GObject* bus, GAsyncResult* result, gpointer self) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
        if (reply != nullptr) {
          g_variant_unref(reply);
          return;
        }
        // The callback also runs after a cancellation, when the item may already be destroyed, so
        // this test has to come before `self` is used.
        const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        g_error_free(error);
        if (!cancelled) static_cast<SniItem*>(self)->on_refused_();
      },
      this);
}

void SniItem::pop_up_menu(gint32 x, gint32 y) {
  // A menu of its own needs a window to hang from on Wayland; there the
  // panels draw the exported menu themselves.
  GdkDisplay* display = gdk_display_get_default();
  // A cast to an X11 menu position makes no sense elsewhere, so other displays leave without a
  // pop-up.
  if (!GDK_IS_X11_DISPLAY(display)) return;
  // As if the right button had gone down there.
  GdkEvent* press = gdk_event_new(GDK_BUTTON_PRESS);
  // gdk_event_free drops the event's reference to its window, so the event needs one of its own;
  // the root window is only borrowed here.
  press->button.window = GDK_WINDOW(g_object_ref(gdk_get_default_root_window()));
  press->button.time = GDK_CURRENT_TIME;
  // Both pairs take the same values because the event's window is the root window.
  press->button.x = press->button.x_root = x;
  press->button.y = press->button.y_root = y;
  press->button.button = GDK_BUTTON_SECONDARY;
  // GTK takes the pointer device from the event to place the menu.
  gdk_event_set_device(press, gdk_seat_get_pointer(gdk_display_get_default_seat(display)));
  gtk_menu_popup_at_pointer(GTK_MENU(menu_->menu().m_menu), press);
  gdk_event_free(press);
}

void SniItem::on_method_call(std::string_view name, GVariant* parameters,
                             GDBusMethodInvocation* invocation) {
  gint32 x = 0;
  gint32 y = 0;
  // Scroll carries (is), which the format "(ii)" would not match; the other three methods share
  // (ii). The values are copied out before the answer, which gives up the invocation.
  if (name != "Scroll") g_variant_get(parameters, "(ii)", &x, &y);
  // Answered first: the panel gate may take a while.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // Activate and SecondaryActivate stand for finished clicks and are reported as the button coming
  // up. Scroll matches no branch: it is answered and otherwise ignored.
  if (name == "Activate") {
    on_event_({TrayEvent::Button::Left, TrayEvent::State::Up});
  } else if (name == "SecondaryActivate") {
    on_event_({TrayEvent::Button::Middle, TrayEvent::State::Up});
  } else if (name == "ContextMenu") {
    // The handler hears of the click before the menu opens.
    on_event_({TrayEvent::Button::Right, TrayEvent::State::Down});
    pop_up_menu(x, y);
  }
}

GVariant* SniItem::on_get_property(std::string_view property) const {
  if (property == "Category") return g_variant_new_string("ApplicationStatus");
  if (property == "Id") return g_variant_new_string(app_id_.c_str());
  if (property == "Title") return g_variant_new_string(title_.c_str());
  if (property == "Status") return g_variant_new_string("Active");
  if (property == "WindowId") return g_variant_new_int32(0);
  if (property == "IconName") return g_variant_new_string("");
  // The other branches return new values, but this one is shared: without the extra reference the
  // reader would use up the item's own.
  if (property == "IconPixmap") return g_variant_ref(pixmaps_);
  if (property == "ToolTip") {
    // The null pointer stands for an empty pixmap array, and the tooltip goes into the title
    // field.
    return g_variant_new("(sa(iiay)ss)", "", nullptr, tooltip_.c_str(), "");
  }
  // Tells panels that a primary click is to call Activate rather than open the menu.
  if (property == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  // Reached by whatever no branch above names, so a property added to the XML needs its own
  // branch, or it is answered with an object path.
  return g_variant_new_object_path(kMenuPath);  // Menu
}

}  // namespace drovek::toolkit
