// Printing from the page of GTK's web view: only when the user has just
// clicked or pressed a key in the window, one dialog at a time, and never
// once the application is ending.
#include <glib-object.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "toolkit/web/web_policy.h"
#include "toolkit/web_view_gtk.h"

namespace drovek::toolkit {
namespace {

struct Printing {
  bool asking = false;  // a print dialog is open
  bool ending = false;
};

Printing& printing() {
  static Printing state;  // main thread only
  return state;
}

// A page's window.print(). The dialog runs a loop of its own, in which the
// page may ask again: it is refused, as is every print the user did not
// just ask for (a page printing on its own, or over and over).
gboolean on_print(WebKitWebView* native, WebKitPrintOperation* operation, gpointer data) {
  Guard& guard = **static_cast<SharedGuard*>(data);
  const auto gesture = std::exchange(guard.print_gesture, std::nullopt);
  const bool asked =
      gesture && HandOffBudget::Clock::now() - *gesture <= HandOffBudget::kGestureLifetime;
  Printing& state = printing();
  if (!asked || state.asking || state.ending) return TRUE;  // nothing is printed
  state.asking = true;
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(native));
  webkit_print_operation_run_dialog(operation,
                                    GTK_IS_WINDOW(window) ? GTK_WINDOW(window) : nullptr);
  state.asking = false;
  return TRUE;
}

}  // namespace

void guard_printing(const SharedGuard& guard) {
  connect(guard->native, "print", on_print, guard);
}

void stop_printing() {
  Printing& state = printing();
  state.ending = true;
  if (!state.asking) return;
  const GType print_dialog = g_type_from_name("GtkPrintUnixDialog");
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* entry = toplevels; entry != nullptr; entry = entry->next) {
    GtkWidget* window = GTK_WIDGET(entry->data);
    if (print_dialog != 0 && G_TYPE_CHECK_INSTANCE_TYPE(window, print_dialog) &&
        gtk_widget_get_visible(window)) {
      cancel_questions_of(window);
      // Its loop ends, and with it WebKit's call.
      gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_CANCEL);
    }
  }
  g_list_free(toplevels);
}

}  // namespace drovek::toolkit
