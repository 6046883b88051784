#include <X11/Xlib.h>
#include <wx/utils.h>

#include "toolkit/desktop.h"

namespace drovek::toolkit {
namespace {

std::function<void()> last_words_on_display_loss;
XIOErrorHandler gdk_io_error_handler = nullptr;

int on_display_loss(Display* display) {
  last_words_on_display_loss();
  // GDK's handler ends the process with _exit; Xlib's default exits too.
  return gdk_io_error_handler(display);
}

}  // namespace

// GTK has no application menu bar, and raising a window activates it.
void install_standard_menu_bar() {}
void activate_application() {}

void before_forced_exit(std::function<void()> last_words) {
  // Xlib is there only on X11; on Wayland no Xlib call is made.
  if (wxGetDisplayInfo().type != wxDisplayX11) return;
  // Xlib keeps one handler for every display; GDK has set its own by now.
  last_words_on_display_loss = std::move(last_words);
  gdk_io_error_handler = XSetIOErrorHandler(on_display_loss);
}

}  // namespace drovek::toolkit
