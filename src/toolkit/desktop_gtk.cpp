#include <gtk/gtk.h>

#include "toolkit/desktop.h"

namespace drovek::toolkit {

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
