#include <X11/Xlib.h>
#include <wx/settings.h>
#include <wx/taskbar.h>
#include <wx/utils.h>

#include "toolkit/desktop.h"
#include "toolkit/tray_gtk.h"
#include "toolkit/wx_image.h"

namespace drovek::toolkit {
namespace {

std::function<void()> last_words_on_display_loss;
XIOErrorHandler gdk_io_error_handler = nullptr;

int on_display_loss(Display* display) {
  last_words_on_display_loss();
  // GDK's handler ends the process with _exit; Xlib's default exits too.
  return gdk_io_error_handler(display);
}

class WxTrayIcon final : public TrayIcon, public wxTaskBarIcon {
 public:
  explicit WxTrayIcon(std::shared_ptr<WxMenu> menu) : menu_(std::move(menu)) {}

  // Kept by the icon, not deleted after each pop-up, so that its check marks
  // stay as the user left them.
  wxMenu* GetPopupMenu() override { return &menu_->menu(); }

 private:
  std::shared_ptr<WxMenu> menu_;
};

}  // namespace

std::optional<wxColour> tray_ink(const TrayIconOptions& options) {
  // The theme's menu text colour stands out on a panel of the same theme,
  // light or dark, where plain black would vanish on a dark one.
  if (!options.template_image) return std::nullopt;
  return wxSystemSettings::GetColour(wxSYS_COLOUR_MENUTEXT);
}

Result<std::unique_ptr<TrayIcon>> show_xembed_icon(const TrayIconOptions& options,
                                                   std::function<void(const TrayEvent&)> on_event) {
  auto icon = std::make_unique<WxTrayIcon>(options.menu.native());
  // GTK reports a left click as a press alone, no release follows: that
  // press is the click.
  icon->Bind(wxEVT_TASKBAR_LEFT_DOWN, [on_event](wxTaskBarIconEvent&) {
    on_event({TrayEvent::Button::Left, TrayEvent::State::Up});
  });
  icon->Bind(wxEVT_TASKBAR_RIGHT_DOWN, [on_event](wxTaskBarIconEvent& event) {
    on_event({TrayEvent::Button::Right, TrayEvent::State::Down});
    event.Skip();  // wxWidgets then pops the menu up
  });
  if (!icon->SetIcon(wxBitmapBundle(to_bitmap(options.image, tray_ink(options))),
                     wxString::FromUTF8(options.tooltip))) {
    return Result<std::unique_ptr<TrayIcon>>::failure("cannot show the tray icon");
  }
  return std::unique_ptr<TrayIcon>(std::move(icon));
}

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
