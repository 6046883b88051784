#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/utils.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <utility>

#include "common/log.h"
#include "desktop/glib_log_gtk.h"
#include "toolkit/desktop.h"

namespace drovek::toolkit {
namespace {

// How long the lines already queued get to reach standard error when the
// display is gone and the process ends without returning from its loop.
constexpr std::chrono::milliseconds kLastWordsFlushLimit{500};

std::function<void()> exit_on_lost_window;
std::function<void()> last_words_on_display_loss;
XErrorHandler gdk_error_handler = nullptr;
// The windows of this process that errors have shown gone: GDK forgets them
// when it destroys them, and its own requests on them then fail once more.
std::set<XID> lost_windows;
bool exit_requested = false;

// Whether the error is about a window of this process: GDK knows it, or knew
// it when an earlier error about it came.
bool about_own_window(Display* display, const XErrorEvent& error) {
  if (lost_windows.contains(error.resourceid)) return true;
  GdkDisplay* gdk_display = gdk_x11_lookup_xdisplay(display);
  if (gdk_display == nullptr ||
      gdk_x11_window_lookup_for_display(gdk_display, error.resourceid) == nullptr) {
    return false;
  }
  lost_windows.insert(error.resourceid);
  return true;
}

// One of our windows is gone by another program's hand: the application
// ends in order, once.
void end_for_lost_window() {
  if (std::exchange(exit_requested, true)) return;
  log_app("窗口已被其他程序销毁,正在退出");
  // Not from inside Xlib: the toolkit is asked to end from its loop.
  wxTheApp->CallAfter(exit_on_lost_window);
}

// Another program that destroys one of our windows makes every later request
// on it fail; GDK's handler would end the process with status 1, and the
// server would be left running. Those errors end the application in order
// instead; every other error keeps GDK's reporting.
int on_x_error(Display* display, XErrorEvent* error) {
  const bool window_gone = error->error_code == BadWindow || error->error_code == BadDrawable;
  if (!window_gone || !about_own_window(display, *error)) return gdk_error_handler(display, error);
  end_for_lost_window();
  return 0;
}

// Seen before GDK sees it: a window that GDK still holds alive but the X
// server reports destroyed was destroyed by another program. GDK forgets it
// as it handles the event, while requests it made meanwhile still fail: it
// is noted first, so that their errors are known for ours.
GdkFilterReturn note_destroyed_window(GdkXEvent* native, GdkEvent*, gpointer) {
  const auto* event = static_cast<const XEvent*>(native);
  if (event->type != DestroyNotify) return GDK_FILTER_CONTINUE;
  const XID id = event->xdestroywindow.window;
  GdkWindow* window =
      gdk_x11_window_lookup_for_display(gdk_x11_lookup_xdisplay(event->xdestroywindow.display), id);
  if (window != nullptr && !gdk_window_is_destroyed(window)) {
    lost_windows.insert(id);
    end_for_lost_window();
  }
  return GDK_FILTER_CONTINUE;
}

int on_display_loss(Display*) {
  last_words_on_display_loss();
  // Xlib ends the process if this returns, and the toolkit cannot go on
  // without its display: an orderly end all the same, with status 0.
  flush_log(kLastWordsFlushLimit);
  ::_exit(EXIT_SUCCESS);
}

}  // namespace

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

void guard_against_forced_exit(std::function<void()> request_exit,
                               std::function<void()> last_words) {
  // Xlib is there only on X11; on Wayland no Xlib call is made.
  if (wxGetDisplayInfo().type != wxDisplayX11) return;
  // Xlib keeps one handler of each kind for every display; GDK has set its
  // own by now.
  exit_on_lost_window = std::move(request_exit);
  last_words_on_display_loss = std::move(last_words);
  gdk_error_handler = XSetErrorHandler(on_x_error);
  gdk_window_add_filter(nullptr, note_destroyed_window, nullptr);
  XSetIOErrorHandler(on_display_loss);
}

}  // namespace drovek::toolkit
