// What would end the process behind the application's back on Linux: X
// errors about windows that another program destroyed (any client of a
// display may destroy any window on it), the display going away, and the
// session bus going away. The loss of one of the application's windows, of
// the display or of the bus ends the application in order; the toolkit's
// other windows (the tray icon, pop-up menus, tooltips, the hidden client
// leader) are made again, and the application goes on.
#include <X11/Xlib.h>
#include <X11/extensions/render.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/utils.h>
#include <wx/window.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "common/log.h"
#include "desktop/dbus_session.h"
#include "toolkit/desktop.h"

// Last: XESetWireToError, the hook Xlib gives the libraries of extensions,
// comes with macros that clash with the headers above.
#include <X11/Xlibint.h>
#undef Data
#undef max
#undef min

namespace drovek::toolkit {
namespace {

// How long the lines already queued get to reach standard error when the
// display is gone and the process ends without returning from its loop.
constexpr std::chrono::milliseconds kLastWordsFlushLimit{500};

std::function<void()> exit_in_order;
std::function<void()> last_words_on_display_loss;
// Render's BadPicture on this display, where it has Render.
std::optional<int> bad_picture_code;
// The windows of this process that another program destroyed: GDK forgets
// them as it learns of it, and its own requests on them then fail once more.
std::set<XID> lost_windows;
// The top-level widgets waiting to be made again.
std::set<GtkWidget*> remaking;
bool exit_requested = false;

// The application ends in order, once. Not from inside Xlib or GDBus: the
// toolkit is asked to end from its loop.
void end_in_order(const char* why) {
  if (std::exchange(exit_requested, true)) return;
  log_app(why);
  wxTheApp->CallAfter(exit_in_order);
}

// Whether the widget is the frame of one of the application's windows; the
// toolkit's own top-level windows are no frames.
bool is_application_window(GtkWidget* toplevel) {
  for (wxWindow* window : wxTopLevelWindows) {
    if (window->GetHandle() == toplevel) return wxDynamicCast(window, wxFrame) != nullptr;
  }
  return false;
}

// The top-level widget that the window belongs to, or null for a window of
// no widget (GDK's client leader).
GtkWidget* toplevel_widget(GdkWindow* window) {
  gpointer data = nullptr;
  gdk_window_get_user_data(gdk_window_get_toplevel(window), &data);
  if (data == nullptr || !GTK_IS_WIDGET(data)) return nullptr;
  return gtk_widget_get_toplevel(GTK_WIDGET(data));
}

// GTK destroys a top-level widget whose window goes, under the feet of its
// owner (wxWidgets, the tray icon, the menu), which would use it on; kept,
// it lives on without a window until it is made again or its owner ends it.
gboolean keep_widget(GtkWidget*, GdkEvent*, gpointer) {
  return TRUE;
}

void keep(GtkWidget* toplevel) {
  static constexpr const char* kKept = "drovek-kept-without-window";
  if (g_object_get_data(G_OBJECT(toplevel), kKept) != nullptr) return;
  g_object_set_data(G_OBJECT(toplevel), kKept, GINT_TO_POINTER(1));
  g_signal_connect(toplevel, "destroy-event", G_CALLBACK(keep_widget), nullptr);
}

// The widget gets a new window when it is next shown: an open menu is
// closed as Escape closes it (nothing in it picked), the tray icon's window
// is shown at once, for the tray to embed it again; the rest (a tooltip, a
// window a menu hangs from) wait for their owners to show them.
void remake(GtkWidget* toplevel) {
  const bool shown = gtk_widget_get_visible(toplevel);
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(toplevel));
  if (child != nullptr && GTK_IS_MENU(child)) {
    if (shown) gtk_menu_shell_cancel(GTK_MENU_SHELL(child));
  } else {
    gtk_widget_hide(toplevel);
  }
  gtk_widget_unrealize(toplevel);
  if (shown && GTK_IS_PLUG(toplevel)) gtk_widget_show(toplevel);
}

// Once GDK has taken in the loss, from the event loop; not for a widget its
// owner destroyed meanwhile.
void remake_later(GtkWidget* toplevel) {
  if (!GTK_IS_WINDOW(toplevel) || !remaking.insert(toplevel).second) return;
  struct Pending {
    GtkWidget* widget;
    gulong destroyed;
  };
  auto* pending = new Pending{GTK_WIDGET(g_object_ref(toplevel)), 0};
  pending->destroyed = g_signal_connect(
      toplevel, "destroy",
      G_CALLBACK(+[](GtkWidget*, gpointer data) { static_cast<Pending*>(data)->destroyed = 0; }),
      pending);
  g_idle_add(
      [](gpointer data) {
        auto* pending = static_cast<Pending*>(data);
        remaking.erase(pending->widget);
        if (pending->destroyed != 0) {
          g_signal_handler_disconnect(pending->widget, pending->destroyed);
          remake(pending->widget);
        }
        g_object_unref(pending->widget);
        delete pending;
        return G_SOURCE_REMOVE;
      },
      pending);
}

// A window of this process that GDK holds alive: neither one of another
// program's that GDK looks at, nor one it has destroyed itself and not yet
// forgotten.
bool is_live_own_window(GdkWindow* window) {
  return window != nullptr && gdk_window_get_window_type(window) != GDK_WINDOW_FOREIGN &&
         !gdk_window_is_destroyed(window);
}

// Another program destroyed a live window of ours.
void lose(GdkWindow* window) {
  if (!lost_windows.insert(GDK_WINDOW_XID(window)).second) return;
  GtkWidget* toplevel = toplevel_widget(window);
  // GDK goes on without its client leader, which nothing shows.
  if (toplevel == nullptr) return;
  // A dialog's owner hears of its end from its "destroy", as when it is
  // closed, and GTK destroys it as it should.
  if (GTK_IS_DIALOG(toplevel)) return;
  keep(toplevel);
  if (is_application_window(toplevel)) {
    end_in_order("窗口已被其他程序销毁,正在退出");
  } else {
    remake_later(toplevel);
  }
}

using WireToError = Bool (*)(Display*, XErrorEvent*, xError*);

// The hooks that Xlib had for those codes before, by code.
std::map<int, WireToError> earlier_hooks;

// Whether the error comes of a window of ours that another program
// destroyed: requests on it fail with BadWindow or BadDrawable, and with
// Render's BadPicture, since the X server frees a window's pictures with it.
bool comes_of_a_loss(Display* display, const XErrorEvent& error) {
  if (error.error_code == BadWindow || error.error_code == BadDrawable) {
    if (lost_windows.contains(error.resourceid)) return true;
    GdkDisplay* gdk_display = gdk_x11_lookup_xdisplay(display);
    GdkWindow* window = gdk_display == nullptr
                            ? nullptr
                            : gdk_x11_window_lookup_for_display(gdk_display, error.resourceid);
    if (!is_live_own_window(window)) return false;
    lose(window);
    return true;
  }
  return bad_picture_code && error.error_code == *bad_picture_code;
}

// GDK's handler ends the process with status 1 on an error that no trap of
// its expects, and the server would be left running; while a trap is set,
// GDK's handler stands in for any other. Errors that come of a loss are no
// fault of the toolkit's: they are taken out as Xlib reads them, before any
// handler; every other error keeps GDK's handling.
Bool take_errors_of_losses(Display* display, XErrorEvent* error, xError* wire) {
  if (comes_of_a_loss(display, *error)) return False;
  return earlier_hooks[error->error_code](display, error, wire);
}

// Seen before GDK sees it: a window that GDK still holds alive but the X
// server reports destroyed was destroyed by another program. GDK forgets it
// as it handles the event, while requests it made meanwhile still fail: it
// is noted first, so that their errors are known for ours.
GdkFilterReturn note_destroyed_window(GdkXEvent* native, GdkEvent*, gpointer) {
  const auto* event = static_cast<const XEvent*>(native);
  if (event->type != DestroyNotify) return GDK_FILTER_CONTINUE;
  GdkWindow* window = gdk_x11_window_lookup_for_display(
      gdk_x11_lookup_xdisplay(event->xdestroywindow.display), event->xdestroywindow.window);
  if (is_live_own_window(window)) lose(window);
  return GDK_FILTER_CONTINUE;
}

int on_display_loss(Display*) {
  last_words_on_display_loss();
  // Xlib ends the process if this returns, and the toolkit cannot go on
  // without its display: an orderly end all the same, with status 0.
  flush_log(kLastWordsFlushLimit);
  ::_exit(EXIT_SUCCESS);
}

void guard_x_display() {
  Display* display = gdk_x11_get_default_xdisplay();
  int opcode = 0;
  int first_event = 0;
  int first_error = 0;
  if (XQueryExtension(display, "RENDER", &opcode, &first_event, &first_error)) {
    bad_picture_code = first_error + BadPicture;
  }
  for (const std::optional<int> code :
       {std::optional<int>(BadWindow), std::optional<int>(BadDrawable), bad_picture_code}) {
    if (code) earlier_hooks[*code] = XESetWireToError(display, *code, take_errors_of_losses);
  }
  gdk_window_add_filter(nullptr, note_destroyed_window, nullptr);
  // Xlib keeps one such handler for every display; GDK has set its own by now.
  XSetIOErrorHandler(on_display_loss);
}

// The session bus going away is the session ending, as a rule: the
// application ends with it, as GLib's own applications do.
void guard_session_bus() {
  GDBusConnection* bus = session_bus();
  if (bus == nullptr) return;
  g_signal_connect(bus, "closed", G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer) {
                     // A bus given up on at the start is not missed.
                     if (session_bus() != nullptr) end_in_order("会话总线已断开,正在退出");
                   }),
                   nullptr);
}

}  // namespace

void guard_against_forced_exit(std::function<void()> request_exit,
                               std::function<void()> last_words) {
  exit_in_order = std::move(request_exit);
  last_words_on_display_loss = std::move(last_words);
  guard_session_bus();
  // Xlib is there only on X11; on Wayland no Xlib call is made.
  if (wxGetDisplayInfo().type == wxDisplayX11) guard_x_display();
}

}  // namespace drovek::toolkit
