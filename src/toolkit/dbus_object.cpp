/*
 * Exports a handler on a D-Bus connection for this object's lifetime, registering in the
 * constructor and unregistering in the destructor.
 */
#include "toolkit/dbus_object.h"

#include "toolkit/glib_ptr.h"

namespace drovek::toolkit {

DbusObject::DbusObject(GDBusConnection* bus, const char* path, const char* introspection,
                       const GDBusInterfaceVTable* vtable, gpointer handler)
    : bus_(bus) {
  // The registration keeps the interface description it needs.
  const GDBusNodeInfoPtr node(g_dbus_node_info_new_for_xml(introspection, nullptr));
  // Only the XML's first interface is registered. The vtable's callbacks get handler as user data,
  // and no free function is given, so GLib never releases it.
  registration_ = g_dbus_connection_register_object(bus_, path, node->interfaces[0], vtable,
                                                    handler, nullptr, nullptr);
}

DbusObject::~DbusObject() {
  // Registration returns 0 on failure, which leaves nothing to unregister.
  if (registration_ != 0) g_dbus_connection_unregister_object(bus_, registration_);
}

}  // namespace drovek::toolkit
