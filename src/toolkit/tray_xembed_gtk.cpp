#include "toolkit/tray_xembed_gtk.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <wx/taskbar.h>

#include <optional>
#include <string>
#include <utility>

#include "common/log.h"
#include "toolkit/wx_image.h"

namespace drovek::toolkit {
namespace {

constexpr const char* kColorsAtom = "_NET_SYSTEM_TRAY_COLORS";

// The name of the selection that the tray of the display's default screen owns.
std::string tray_selection(GdkDisplay* display) {
  Screen* screen = gdk_x11_screen_get_xscreen(gdk_display_get_default_screen(display));
  return "_NET_SYSTEM_TRAY_S" + std::to_string(XScreenNumberOfScreen(screen));
}

// The foreground colour that the tray sets for symbolic icons: the first of
// the four colours (foreground, error, warning, success) of
// _NET_SYSTEM_TRAY_COLORS on its manager window, 16 bits a channel. Nothing
// without a tray or when it sets none.
std::optional<wxColour> tray_foreground() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return std::nullopt;
  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  const ::Window manager = XGetSelectionOwner(
      xdisplay, gdk_x11_get_xatom_by_name_for_display(display, tray_selection(display).c_str()));
  if (manager == None) return std::nullopt;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // The tray may end meanwhile: its window is then gone.
  gdk_x11_display_error_trap_push(display);
  const int status = XGetWindowProperty(
      xdisplay, manager, gdk_x11_get_xatom_by_name_for_display(display, kColorsAtom), 0, 12, False,
      XA_CARDINAL, &type, &format, &count, &after, &data);
  const bool failed = gdk_x11_display_error_trap_pop(display) != 0 || status != Success;
  std::optional<wxColour> colour;
  if (!failed && type == XA_CARDINAL && format == 32 && count >= 3) {
    // Xlib hands 32-bit items over as longs.
    const auto* channels = reinterpret_cast<const unsigned long*>(data);
    const auto level = [&](int i) { return static_cast<unsigned char>((channels[i] >> 8) & 0xff); };
    colour = wxColour(level(0), level(1), level(2));
  }
  if (data != nullptr) XFree(data);
  return colour;
}

class WxTrayIcon final : public TrayIcon, public wxTaskBarIcon {
 public:
  WxTrayIcon(const TrayIconOptions& options, std::function<void(const TrayEvent&)> on_event)
      : options_(options), menu_(options.menu.native()), on_event_(std::move(on_event)) {}

  ~WxTrayIcon() override {
    if (filtering_) gdk_window_remove_filter(nullptr, &WxTrayIcon::on_x_event, this);
  }

  bool show() {
    // GTK reports a left click as a press alone, no release follows: that
    // press is the click.
    Bind(wxEVT_TASKBAR_LEFT_DOWN, [this](wxTaskBarIconEvent&) {
      on_event_({TrayEvent::Button::Left, TrayEvent::State::Up});
    });
    Bind(wxEVT_TASKBAR_RIGHT_DOWN, [this](wxTaskBarIconEvent& event) {
      on_event_({TrayEvent::Button::Right, TrayEvent::State::Down});
      event.Skip();  // wxWidgets then pops the menu up
    });
    if (options_.template_image) ink_ = tray_foreground();
    if (!draw()) return false;
    GdkDisplay* display = gdk_display_get_default();
    if (options_.template_image && display != nullptr && GDK_IS_X11_DISPLAY(display)) {
      colors_atom_ = gdk_x11_get_xatom_by_name_for_display(display, kColorsAtom);
      manager_atom_ = gdk_x11_get_xatom_by_name_for_display(display, "MANAGER");
      // The tray's windows are GTK's to watch already (its tray icon
      // listens for a new tray and for the colours): this only looks on.
      gdk_window_add_filter(nullptr, &WxTrayIcon::on_x_event, this);
      filtering_ = true;
    }
    return true;
  }

  // Kept by the icon, not deleted after each pop-up, so that its check marks
  // stay as the user left them.
  wxMenu* GetPopupMenu() override { return &menu_->menu(); }

 private:
  bool draw() {
    const wxBitmap bitmap = options_.template_image && ink_
                                ? to_bitmap(options_.image, ink_)
                                : to_bitmap(untinted_tray_image(options_));
    return SetIcon(wxBitmapBundle(bitmap), wxString::FromUTF8(options_.tooltip));
  }

  // A new tray, or new colours of this one: drawn again, once the event is
  // handled, when the colour changed.
  static GdkFilterReturn on_x_event(GdkXEvent* native, GdkEvent*, gpointer self) {
    auto* icon = static_cast<WxTrayIcon*>(self);
    const auto* event = static_cast<const XEvent*>(native);
    const bool colours =
        event->type == PropertyNotify && event->xproperty.atom == icon->colors_atom_;
    const bool new_tray =
        event->type == ClientMessage && event->xclient.message_type == icon->manager_atom_;
    if (colours || new_tray) {
      icon->CallAfter([icon] {
        std::optional<wxColour> ink = tray_foreground();
        if (ink == icon->ink_) return;
        icon->ink_ = std::move(ink);
        if (!icon->draw()) log_app("cannot draw the tray icon in the tray's new colours");
      });
    }
    return GDK_FILTER_CONTINUE;
  }

  const TrayIconOptions options_;
  const std::shared_ptr<WxMenu> menu_;
  const std::function<void(const TrayEvent&)> on_event_;
  std::optional<wxColour> ink_;  // the tray's foreground colour, if it sets one
  Atom colors_atom_ = None;
  Atom manager_atom_ = None;
  bool filtering_ = false;
};

}  // namespace

RgbaImage untinted_tray_image(const TrayIconOptions& options) {
  // The shell's template is the tray image, whose outlined form is compiled in.
  return options.template_image ? outlined_tray_image() : options.image;
}

Result<std::unique_ptr<TrayIcon>> show_xembed_icon(const TrayIconOptions& options,
                                                   std::function<void(const TrayEvent&)> on_event) {
  auto icon = std::make_unique<WxTrayIcon>(options, std::move(on_event));
  if (!icon->show()) return Result<std::unique_ptr<TrayIcon>>::failure("cannot show the tray icon");
  return std::unique_ptr<TrayIcon>(std::move(icon));
}

}  // namespace drovek::toolkit
