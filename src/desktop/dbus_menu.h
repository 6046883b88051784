// A menu exported on the session bus as com.canonical.dbusmenu (Linux only),
// for panels that draw the menus of StatusNotifierItems themselves.
#pragma once

#include <gio/gio.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "desktop/dbus_object.h"
#include "toolkit/wx_menu.h"

namespace drovek::toolkit {

// The property names a request asks for, matched through a set; no names
// ask for all of them.
class PropertyNames {
 public:
  PropertyNames(std::initializer_list<std::string_view> names) : names_(names) {}
  // The names of an "as"; the strings stay those of `names`, which must
  // outlive this.
  explicit PropertyNames(GVariant* names);

  bool wanted(std::string_view name) const { return names_.empty() || names_.contains(name); }

 private:
  std::unordered_set<std::string_view> names_;
};

class DbusMenu {
 public:
  // Exports `menu` at `path`. Its entries are item 1 onwards, in their
  // order; item 0 is the menu itself. Entries and labels are read from the
  // menu whenever a panel asks, so they always show its present state.
  DbusMenu(GDBusConnection* bus, const char* path, std::shared_ptr<WxMenu> menu);
  ~DbusMenu();
  DbusMenu(const DbusMenu&) = delete;
  DbusMenu& operator=(const DbusMenu&) = delete;

  // Tells the panels of check marks that changed since they last heard.
  void publish_changes();

 private:
  friend class DbusObject;
  void on_method_call(std::string_view method, GVariant* parameters,
                      GDBusMethodInvocation* invocation);
  GVariant* on_get_property(std::string_view name) const;
  void on_menu_close(wxMenuEvent& event);

  // The methods, each given the call's parameters; each answers the call.
  void get_layout(GVariant* parameters, GDBusMethodInvocation* invocation);
  void get_group_properties(GVariant* parameters, GDBusMethodInvocation* invocation);
  void get_property(GVariant* parameters, GDBusMethodInvocation* invocation);
  void event(GVariant* parameters, GDBusMethodInvocation* invocation);
  void event_group(GVariant* parameters, GDBusMethodInvocation* invocation);
  void about_to_show(GVariant* parameters, GDBusMethodInvocation* invocation);
  void about_to_show_group(GVariant* parameters, GDBusMethodInvocation* invocation);

  wxMenuItem* item(gint32 id) const;  // null for the menu itself and unknown ids
  bool known(gint32 id) const;
  GVariant* properties(gint32 id, const PropertyNames& names) const;
  GVariant* group_properties(const std::vector<gint32>& ids, const PropertyNames& names) const;
  GVariant* layout(gint32 parent, gint32 depth, const PropertyNames& names) const;
  void handle_event(gint32 id, std::string_view event_id);
  std::vector<gint32> toggle_states() const;

  GDBusConnection* const bus_;
  const std::string path_;
  const std::shared_ptr<WxMenu> menu_;
  guint32 revision_ = 1;
  std::vector<gint32> published_states_;
  guint pending_publish_ = 0;  // the idle source that publishes after a pop-up
  DbusObject object_;          // last: it calls on the members above
};

}  // namespace drovek::toolkit
