// An object exported on the session bus with one interface (Linux only),
// exported for as long as the DbusObject lives.
#pragma once

#include <gio/gio.h>

#include <string_view>

namespace drovek::toolkit {

class DbusObject {
 public:
  // Exports `handler` at `path` with the one interface of `introspection`
  // (a <node> holding one <interface>). The handler answers its methods and
  // properties with
  //   void on_method_call(std::string_view method, GVariant* parameters,
  //                       GDBusMethodInvocation* invocation);
  //   GVariant* on_get_property(std::string_view name) const;
  // on the main thread, and must outlive the DbusObject. Any program on the
  // bus may call: each method does work bounded whatever it is sent.
  template <typename Handler>
  DbusObject(GDBusConnection* bus, const char* path, const char* introspection, Handler* handler)
      : DbusObject(bus, path, introspection, &kVtable<Handler>, handler) {}
  ~DbusObject();
  DbusObject(const DbusObject&) = delete;
  DbusObject& operator=(const DbusObject&) = delete;

 private:
  DbusObject(GDBusConnection* bus, const char* path, const char* introspection,
             const GDBusInterfaceVTable* vtable, gpointer handler);

  // Frees a call's parameters on another thread once the call is done.
  static void free_off_main_thread(GVariant* parameters);

  template <typename Handler>
  static constexpr GDBusInterfaceVTable kVtable{
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer handler) {
        static_cast<Handler*>(handler)->on_method_call(method, parameters, invocation);
        free_off_main_thread(parameters);
      },
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
         gpointer handler) { return static_cast<const Handler*>(handler)->on_get_property(name); },
      nullptr,
      {}};

  GDBusConnection* const bus_;
  guint registration_ = 0;
};

}  // namespace drovek::toolkit
