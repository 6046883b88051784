#include <gtk/gtk.h>
#include <stdlib.h>
#include <wx/toplevel.h>

#include <string>
#include <string_view>

#include "desktop/glib_log_gtk.h"
#include "toolkit/desktop.h"

namespace drovek::toolkit {

void go_by_app_id(std::string_view app_id) {
  const std::string id(app_id);
  g_set_prgname(id.c_str());
  gdk_set_program_class(id.c_str());
}

void name_window(wxTopLevelWindow& window, std::string_view app_id) {
  go_by_app_id(app_id);
  const std::string id(app_id);
  // Deprecated as needless, since GTK names windows after the program, and
  // not replaced; wxWidgets has given this one a class of its own.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_window_set_wmclass(GTK_WINDOW(window.GetHandle()), id.c_str(), id.c_str());
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void route_desktop_log() {
  route_glib_log();
  // With it set, wxWidgets would install a writer of its own, and GLib ends a
  // process that installs a second one.
  ::unsetenv("WXSUPPRESS_GTK_DIAGNOSTICS");
}

// GTK has no application menu bar, and raising a window activates it.
void install_standard_menu_bar() {}
void activate_application() {}

void dismiss_popup_menus() {
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* entry = toplevels; entry != nullptr; entry = entry->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(entry->data));
    if (child != nullptr && GTK_IS_MENU(child) && gtk_widget_get_visible(child)) {
      gtk_menu_shell_cancel(GTK_MENU_SHELL(child));
    }
  }
  g_list_free(toplevels);
}

}  // namespace drovek::toolkit
