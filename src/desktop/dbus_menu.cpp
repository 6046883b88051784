#include "desktop/dbus_menu.h"

#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "desktop/glib_ptr.h"

namespace drovek::toolkit {
namespace {

constexpr const char* kInterface = "com.canonical.dbusmenu";

constexpr const char* kIntrospection = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg name="revision" type="u"/>
      <arg name="parent" type="i"/>
    </signal>
  </interface>
</node>)xml";

// The menu has six entries: a request naming more ids, property names or
// events than this is no panel's, and is refused whole before any work.
constexpr gsize kMaxRequestLength = 256;

// In dbusmenu labels an underscore marks the access key; the labels have none.
std::string escape_underscores(std::string_view label) {
  std::string escaped;
  for (char c : label) {
    if (c == '_') escaped += '_';
    escaped += c;
  }
  return escaped;
}

GVariant* int_array(const std::vector<gint32>& values) {
  return g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, values.data(), values.size(),
                                   sizeof(gint32));
}

// The ints of an "ai", each once, in the order of their first appearance.
std::vector<gint32> distinct_ints(GVariant* array) {
  gsize count = 0;
  const auto* values =
      static_cast<const gint32*>(g_variant_get_fixed_array(array, &count, sizeof(gint32)));
  std::vector<gint32> distinct;
  std::unordered_set<gint32> seen;
  for (gsize i = 0; i < count; ++i) {
    if (seen.insert(values[i]).second) distinct.push_back(values[i]);
  }
  return distinct;
}

// The parameter at `index`, or null after answering InvalidArgs when it is
// an array longer than a request may be.
GVariantPtr bounded_child(GVariant* parameters, gsize index, GDBusMethodInvocation* invocation) {
  GVariantPtr child(g_variant_get_child_value(parameters, index));
  if (g_variant_n_children(child.get()) <= kMaxRequestLength) return child;
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                        "at most %u entries a request",
                                        static_cast<unsigned>(kMaxRequestLength));
  return nullptr;
}

void reply_no_item(GDBusMethodInvocation* invocation, gint32 id) {
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                        "no menu item %d", id);
}

}  // namespace

PropertyNames::PropertyNames(GVariant* names) {
  GVariantIter iter;
  g_variant_iter_init(&iter, names);
  const gchar* each = nullptr;
  while (g_variant_iter_next(&iter, "&s", &each)) names_.insert(each);
}

DbusMenu::DbusMenu(GDBusConnection* bus, const char* path, std::shared_ptr<WxMenu> menu)
    : bus_(bus),
      path_(path),
      menu_(std::move(menu)),
      published_states_(toggle_states()),
      object_(bus, path, kIntrospection, this) {
  // A menu popped up by ContextMenu flips its check item itself.
  menu_->menu().Bind(wxEVT_MENU_CLOSE, &DbusMenu::on_menu_close, this);
}

DbusMenu::~DbusMenu() {
  menu_->menu().Unbind(wxEVT_MENU_CLOSE, &DbusMenu::on_menu_close, this);
  if (pending_publish_ != 0) g_source_remove(pending_publish_);
}

wxMenuItem* DbusMenu::item(gint32 id) const {
  const wxMenu& menu = menu_->menu();
  if (id < 1 || static_cast<size_t>(id) > menu.GetMenuItemCount()) return nullptr;
  return menu.FindItemByPosition(static_cast<size_t>(id) - 1);
}

bool DbusMenu::known(gint32 id) const {
  return id == 0 || item(id) != nullptr;
}

std::vector<gint32> DbusMenu::toggle_states() const {
  std::vector<gint32> states;
  for (const wxMenuItem* each : menu_->menu().GetMenuItems()) {
    states.push_back(each->IsCheckable() ? each->IsChecked() : -1);
  }
  return states;
}

GVariant* DbusMenu::properties(gint32 id, const PropertyNames& names) const {
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  auto add = [&](const char* name, auto make_value) {
    if (names.wanted(name)) g_variant_builder_add(&props, "{sv}", name, make_value());
  };
  if (id == 0) {
    add("children-display", [] { return g_variant_new_string("submenu"); });
  } else if (const wxMenuItem* entry = item(id); entry != nullptr) {
    if (entry->IsSeparator()) {
      add("type", [] { return g_variant_new_string("separator"); });
    } else {
      add("label", [entry] {
        return g_variant_new_string(
            escape_underscores(entry->GetItemLabelText().utf8_string()).c_str());
      });
      if (entry->IsCheckable()) {
        add("toggle-type", [] { return g_variant_new_string("checkmark"); });
        add("toggle-state", [entry] { return g_variant_new_int32(entry->IsChecked() ? 1 : 0); });
      }
    }
  }
  return g_variant_builder_end(&props);
}

GVariant* DbusMenu::layout(gint32 parent, gint32 depth, const PropertyNames& names) const {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  // Only the menu itself has children, and they have none.
  if (parent == 0 && depth != 0) {
    const auto count = static_cast<gint32>(menu_->menu().GetMenuItemCount());
    for (gint32 id = 1; id <= count; ++id) {
      g_variant_builder_add(&children, "v", layout(id, 0, names));
    }
  }
  return g_variant_new("(i@a{sv}av)", parent, properties(parent, names), &children);
}

GVariant* DbusMenu::group_properties(const std::vector<gint32>& ids,
                                     const PropertyNames& names) const {
  GVariantBuilder group;
  g_variant_builder_init(&group, G_VARIANT_TYPE("a(ia{sv})"));
  for (gint32 id : ids) g_variant_builder_add(&group, "(i@a{sv})", id, properties(id, names));
  return g_variant_builder_end(&group);
}

void DbusMenu::handle_event(gint32 id, std::string_view event_id) {
  wxMenuItem* entry = item(id);
  // Hovering, opening and closing ask for nothing.
  if (entry == nullptr || entry->IsSeparator() || event_id != "clicked") return;
  // As a pick in the menu: the check item flips its mark, then the entry's
  // handler runs.
  if (entry->IsCheckable()) entry->Check(!entry->IsChecked());
  menu_->menu().SendEvent(entry->GetId(), entry->IsCheckable() ? entry->IsChecked() : -1);
  publish_changes();
}

void DbusMenu::publish_changes() {
  const std::vector<gint32> states = toggle_states();
  if (states == published_states_) return;
  std::vector<gint32> ids;
  for (size_t i = 0; i < states.size(); ++i) {
    if (i >= published_states_.size() || states[i] != published_states_[i]) {
      ids.push_back(static_cast<gint32>(i + 1));
    }
  }
  published_states_ = states;
  // Only check marks change.
  GVariant* updated = group_properties(ids, {"toggle-state"});
  g_dbus_connection_emit_signal(bus_, nullptr, path_.c_str(), kInterface, "ItemsPropertiesUpdated",
                                g_variant_new("(@a(ia{sv})a(ias))", updated, nullptr), nullptr);
  g_dbus_connection_emit_signal(bus_, nullptr, path_.c_str(), kInterface, "LayoutUpdated",
                                g_variant_new("(ui)", ++revision_, 0), nullptr);
}

void DbusMenu::on_menu_close(wxMenuEvent& event) {
  event.Skip();
  // The menu closes before the picked entry acts: publish once it has.
  if (pending_publish_ != 0) return;
  pending_publish_ = g_idle_add(
      [](gpointer self) {
        auto* menu = static_cast<DbusMenu*>(self);
        menu->pending_publish_ = 0;
        menu->publish_changes();
        return G_SOURCE_REMOVE;
      },
      this);
}

void DbusMenu::on_method_call(std::string_view method, GVariant* parameters,
                              GDBusMethodInvocation* invocation) {
  using Handler = void (DbusMenu::*)(GVariant*, GDBusMethodInvocation*);
  static constexpr std::pair<std::string_view, Handler> kMethods[] = {
      {"GetLayout", &DbusMenu::get_layout},
      {"GetGroupProperties", &DbusMenu::get_group_properties},
      {"GetProperty", &DbusMenu::get_property},
      {"Event", &DbusMenu::event},
      {"EventGroup", &DbusMenu::event_group},
      {"AboutToShow", &DbusMenu::about_to_show},
      {"AboutToShowGroup", &DbusMenu::about_to_show_group},
  };
  // GDBus passes on only the methods of the introspection, all of them here.
  for (const auto& [name, handler] : kMethods) {
    if (name == method) return (this->*handler)(parameters, invocation);
  }
}

void DbusMenu::get_layout(GVariant* parameters, GDBusMethodInvocation* invocation) {
  gint32 parent = 0;
  gint32 depth = 0;
  g_variant_get_child(parameters, 0, "i", &parent);
  g_variant_get_child(parameters, 1, "i", &depth);
  const GVariantPtr names = bounded_child(parameters, 2, invocation);
  if (!names) return;
  if (!known(parent)) return reply_no_item(invocation, parent);
  g_dbus_method_invocation_return_value(
      invocation, g_variant_new("(u@(ia{sv}av))", revision_,
                                layout(parent, depth, PropertyNames(names.get()))));
}

void DbusMenu::get_group_properties(GVariant* parameters, GDBusMethodInvocation* invocation) {
  const GVariantPtr ids = bounded_child(parameters, 0, invocation);
  if (!ids) return;
  const GVariantPtr names = bounded_child(parameters, 1, invocation);
  if (!names) return;
  std::vector<gint32> found = distinct_ints(ids.get());
  std::erase_if(found, [this](gint32 id) { return !known(id); });
  g_dbus_method_invocation_return_value(
      invocation,
      g_variant_new("(@a(ia{sv}))", group_properties(found, PropertyNames(names.get()))));
}

void DbusMenu::get_property(GVariant* parameters, GDBusMethodInvocation* invocation) {
  gint32 id = 0;
  const gchar* property = nullptr;
  g_variant_get(parameters, "(i&s)", &id, &property);
  const GVariantPtr props = keep_variant(properties(id, {property}));
  if (GVariantPtr value(g_variant_lookup_value(props.get(), property, nullptr)); value) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value.get()));
    return;
  }
  // The name is repeated only when it is short: the answer stays small
  // whatever the caller sent.
  constexpr size_t kEchoedLength = 64;
  if (std::string_view(property).size() > kEchoedLength) property = "of that name";
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                        "menu item %d has no property %s", id, property);
}

void DbusMenu::event(GVariant* parameters, GDBusMethodInvocation* invocation) {
  gint32 id = 0;
  const gchar* event_id = nullptr;
  g_variant_get(parameters, "(i&svu)", &id, &event_id, nullptr, nullptr);
  if (!known(id)) return reply_no_item(invocation, id);
  // Answered first: the entry's handler may take a while (the panel gate
  // probes the server) or end the application. The parameters go with the
  // invocation.
  const std::string kind(event_id);
  g_dbus_method_invocation_return_value(invocation, nullptr);
  handle_event(id, kind);
}

void DbusMenu::event_group(GVariant* parameters, GDBusMethodInvocation* invocation) {
  const GVariantPtr events = bounded_child(parameters, 0, invocation);
  if (!events) return;
  // Each entry acts once a group, however often the group names it.
  std::vector<gint32> clicked;
  std::vector<gint32> errors;
  std::unordered_set<gint32> seen;
  GVariantIter iter;
  g_variant_iter_init(&iter, events.get());
  gint32 id = 0;
  const gchar* event_id = nullptr;
  while (g_variant_iter_next(&iter, "(i&svu)", &id, &event_id, nullptr, nullptr)) {
    if (!known(id)) {
      if (seen.insert(id).second) errors.push_back(id);
    } else if (std::string_view(event_id) == "clicked" && seen.insert(id).second) {
      clicked.push_back(id);
    }
  }
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", int_array(errors)));
  for (gint32 each : clicked) handle_event(each, "clicked");
}

void DbusMenu::about_to_show(GVariant*, GDBusMethodInvocation* invocation) {
  // The entries never change while the menu is shown.
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
}

void DbusMenu::about_to_show_group(GVariant* parameters, GDBusMethodInvocation* invocation) {
  const GVariantPtr ids = bounded_child(parameters, 0, invocation);
  if (!ids) return;
  std::vector<gint32> errors = distinct_ints(ids.get());
  std::erase_if(errors, [this](gint32 id) { return known(id); });
  g_dbus_method_invocation_return_value(
      invocation, g_variant_new("(@ai@ai)", int_array({}), int_array(errors)));
}

GVariant* DbusMenu::on_get_property(std::string_view name) const {
  if (name == "Version") return g_variant_new_uint32(3);
  if (name == "TextDirection") return g_variant_new_string("ltr");
  if (name == "Status") return g_variant_new_string("normal");
  return g_variant_new_strv(nullptr, 0);  // IconThemePath: none
}

}  // namespace drovek::toolkit
