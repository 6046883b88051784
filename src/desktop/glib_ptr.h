// Owning holders for GLib references (Linux only), as UniqueFd holds a
// descriptor: the reference is released on every path, once.
#pragma once

#include <gio/gio.h>

#include <memory>

namespace drovek::toolkit {

template <auto Release>
struct GlibRelease {
  template <typename T>
  void operator()(T* pointer) const {
    Release(pointer);
  }
};

template <typename T, auto Release>
using GlibPtr = std::unique_ptr<T, GlibRelease<Release>>;

using GVariantPtr = GlibPtr<GVariant, g_variant_unref>;
using GErrorPtr = GlibPtr<GError, g_error_free>;
using GDBusConnectionPtr = GlibPtr<GDBusConnection, g_object_unref>;
using GCancellablePtr = GlibPtr<GCancellable, g_object_unref>;
using GCharPtr = GlibPtr<gchar, g_free>;
using GDBusNodeInfoPtr = GlibPtr<GDBusNodeInfo, g_dbus_node_info_unref>;

// A GVariant kept past the call that made it: a floating reference is sunk
// first, so that the holder owns it whether it was floating or not.
inline GVariantPtr keep_variant(GVariant* value) {
  return GVariantPtr(value == nullptr ? nullptr : g_variant_ref_sink(value));
}

}  // namespace drovek::toolkit
