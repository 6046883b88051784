#include "toolkit/tray_xembed_gtk.h"

#include <wx/settings.h>
#include <wx/taskbar.h>

#include "toolkit/wx_image.h"

namespace drovek::toolkit {
namespace {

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

}  // namespace drovek::toolkit
