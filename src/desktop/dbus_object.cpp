#include "desktop/dbus_object.h"

#include "desktop/glib_ptr.h"
#include "platform/platform.h"

namespace drovek::toolkit {
namespace {

// Past this a freed request gives its memory back to the system.
constexpr gsize kLargeRequestBytes = 1 << 20;

void free_request(gpointer parameters, gpointer) {
  GVariantPtr request(static_cast<GVariant*>(parameters));
  const gsize size = g_variant_get_size(request.get());
  request.reset();
  if (size > kLargeRequestBytes) platform::release_free_heap();
}

// The thread that frees requests, made when first needed.
GThreadPool* freeing_thread() {
  static GThreadPool* const pool = g_thread_pool_new(free_request, nullptr, 1, FALSE, nullptr);
  return pool;
}

}  // namespace

void DbusObject::free_off_main_thread(GVariant* parameters) {
  // Any program on the bus may send a request of many megabytes, a million
  // values, which take the main thread a tenth of a second to free and leave
  // the heap that much larger. GDBus lets go of the call once the method has
  // returned, on this turn of the main loop; on the next, this reference is
  // the last one, and goes to a thread of its own.
  g_idle_add(
      [](gpointer request) {
        g_thread_pool_push(freeing_thread(), request, nullptr);
        return G_SOURCE_REMOVE;
      },
      g_variant_ref(parameters));
}

DbusObject::DbusObject(GDBusConnection* bus, const char* path, const char* introspection,
                       const GDBusInterfaceVTable* vtable, gpointer handler)
    : bus_(bus) {
  // The registration keeps the interface description it needs.
  const GDBusNodeInfoPtr node(g_dbus_node_info_new_for_xml(introspection, nullptr));
  registration_ = g_dbus_connection_register_object(bus_, path, node->interfaces[0], vtable,
                                                    handler, nullptr, nullptr);
}

DbusObject::~DbusObject() {
  if (registration_ != 0) g_dbus_connection_unregister_object(bus_, registration_);
}

}  // namespace drovek::toolkit
