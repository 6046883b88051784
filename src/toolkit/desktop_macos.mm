// macOS: a status item of our own, the standard menu bar and activation.
#import <Cocoa/Cocoa.h>
#include <wx/menu.h>

#include <cstring>
#include <utility>

#include "toolkit/desktop.h"

using drovek::toolkit::TrayEvent;

// The status item button's target: reports its clicks and opens the menu.
@interface DrovekStatusItemTarget : NSObject {
 @public
  std::function<void(const TrayEvent&)> onEvent;
  __weak NSStatusItem* item;
  NSMenu* menu;
}
- (void)clicked:(id)sender;
@end

@implementation DrovekStatusItemTarget
// Sent when a button goes up, so a click is reported as the button's release.
// A Control-click is the Mac's right click.
- (void)clicked:(id)sender {
  (void)sender;
  NSEvent* event = NSApp.currentEvent;
  const bool right = event.type == NSEventTypeRightMouseUp ||
                     (event.modifierFlags & NSEventModifierFlagControl) != 0;
  onEvent({right ? TrayEvent::Button::Right : TrayEvent::Button::Left, TrayEvent::State::Up});
  NSStatusItem* statusItem = item;
  if (statusItem == nil || !right) return;
  // With a menu set, the click below opens it at the item and returns when it
  // closes; then the menu is taken away again, so that the left button stays
  // a click.
  statusItem.menu = menu;
  [statusItem.button performClick:nil];
  statusItem.menu = nil;
}
@end

namespace drovek::toolkit {
namespace {

// Menu-bar icons are 18 points high; the 64 pixels give the detail for
// Retina screens.
constexpr CGFloat kStatusIconHeight = 18.0;

NSImage* status_image(const RgbaImage& image, bool is_template) {
  NSBitmapImageRep* pixels =
      [[NSBitmapImageRep alloc] initWithBitmapDataPlanes:nullptr
                                              pixelsWide:static_cast<NSInteger>(image.width)
                                              pixelsHigh:static_cast<NSInteger>(image.height)
                                           bitsPerSample:8
                                         samplesPerPixel:4
                                                hasAlpha:YES
                                                isPlanar:NO
                                          colorSpaceName:NSDeviceRGBColorSpace
                                            bitmapFormat:NSBitmapFormatAlphaNonpremultiplied
                                             bytesPerRow:static_cast<NSInteger>(image.width) * 4
                                            bitsPerPixel:32];
  if (pixels == nil) return nil;
  std::memcpy(pixels.bitmapData, image.pixels.data(), image.pixels.size());
  const NSSize points =
      NSMakeSize(kStatusIconHeight * image.width / image.height, kStatusIconHeight);
  // Its size in points makes the representation a high-density one, which
  // Retina screens draw pixel for pixel; else it would count as 64 points.
  pixels.size = points;
  NSImage* result = [[NSImage alloc] initWithSize:points];
  [result addRepresentation:pixels];
  // A template counts by its alpha alone; the menu bar tints it.
  [result setTemplate:is_template];
  return result;
}

class MacTrayIcon final : public TrayIcon {
 public:
  MacTrayIcon(std::shared_ptr<WxMenu> menu, NSStatusItem* item, DrovekStatusItemTarget* target)
      : menu_(std::move(menu)), item_(item), target_(target) {}
  ~MacTrayIcon() override { [[NSStatusBar systemStatusBar] removeStatusItem:item_]; }

 private:
  std::shared_ptr<WxMenu> menu_;  // owns the NSMenu that the item shows
  NSStatusItem* item_;
  // Held for its strong reference alone: the button does not retain its
  // target, and nothing else does.
  [[maybe_unused]] DrovekStatusItemTarget* target_;
};

// The menus of the status items, which dismiss_popup_menus closes.
NSHashTable<NSMenu*>* tracked_menus() {
  static NSHashTable<NSMenu*>* menus = [NSHashTable weakObjectsHashTable];
  return menus;
}

void send_to_first_responder(SEL action) {
  [NSApp sendAction:action to:nil from:nil];
}

}  // namespace

Result<std::unique_ptr<TrayIcon>> show_tray_icon(const TrayIconOptions& options, std::string_view,
                                                 std::function<void(const TrayEvent&)> on_event) {
  using Failure = Result<std::unique_ptr<TrayIcon>>;
  NSImage* image = status_image(options.image, options.template_image);
  if (image == nil) return Failure::failure("cannot make the tray image");
  NSStatusItem* item =
      [[NSStatusBar systemStatusBar] statusItemWithLength:NSSquareStatusItemLength];
  if (item == nil || item.button == nil) return Failure::failure("cannot create the status item");

  DrovekStatusItemTarget* target = [[DrovekStatusItemTarget alloc] init];
  target->onEvent = std::move(on_event);
  target->item = item;
  target->menu = options.menu.native()->menu().GetHMenu();
  [tracked_menus() addObject:target->menu];

  item.button.image = image;
  item.button.toolTip = [NSString stringWithUTF8String:options.tooltip.c_str()];
  item.button.target = target;
  item.button.action = @selector(clicked:);
  [item.button sendActionOn:NSEventMaskLeftMouseUp | NSEventMaskRightMouseUp];
  return std::unique_ptr<TrayIcon>(
      std::make_unique<MacTrayIcon>(options.menu.native(), item, target));
}

void install_standard_menu_bar() {
  // A close request on the key window, which close_to_tray may turn into hiding.
  auto* file = new wxMenu;
  file->Append(wxID_CLOSE, "Close Window\tCtrl+W");
  file->Bind(
      wxEVT_MENU, [](wxCommandEvent&) { send_to_first_responder(@selector(performClose:)); },
      wxID_CLOSE);

  // wxWidgets sends cut:, copy:, paste: and selectAll: to the first
  // responder (the web view) by itself, but not undo: and redo:.
  auto* edit = new wxMenu;
  edit->Append(wxID_UNDO, "Undo\tCtrl+Z");
  edit->Append(wxID_REDO, "Redo\tShift+Ctrl+Z");
  edit->AppendSeparator();
  edit->Append(wxID_CUT, "Cut\tCtrl+X");
  edit->Append(wxID_COPY, "Copy\tCtrl+C");
  edit->Append(wxID_PASTE, "Paste\tCtrl+V");
  edit->Append(wxID_SELECTALL, "Select All\tCtrl+A");
  edit->Bind(
      wxEVT_MENU, [](wxCommandEvent&) { send_to_first_responder(@selector(undo:)); }, wxID_UNDO);
  edit->Bind(
      wxEVT_MENU, [](wxCommandEvent&) { send_to_first_responder(@selector(redo:)); }, wxID_REDO);

  // The bar comes with the application menu, whose Quit ends the event loop.
  auto* bar = new wxMenuBar;
  bar->Append(file, "File");
  bar->Append(edit, "Edit");
  wxMenuBar::MacSetCommonMenuBar(bar);
  bar->MacInstallMenuBar();
}

// macOS knows the application by its bundle's identifier.
void go_by_app_id(std::string_view) {}
void name_window(wxTopLevelWindow&, std::string_view) {}

// Cocoa's own messages go to the system's log, not to standard error.
void route_desktop_log() {}

void activate_application() {
  [NSApp activateIgnoringOtherApps:YES];
}

void dismiss_popup_menus() {
  // The status item's menu tracks in a loop of its own, and so does the menu
  // bar's; each returns once its tracking is cancelled.
  for (NSMenu* menu in tracked_menus()) [menu cancelTracking];
  [[NSApp mainMenu] cancelTracking];
}

// The system's Quit (the Dock's, logout, shutdown) arrives as the Quit Apple
// event, which wxWidgets answers through OSXOnWillTerminate, delivering the
// exit event, and by ending the event loop; a window is only closed through
// the application: nothing ends the process here.
void guard_against_forced_exit(std::function<void()>, std::function<void()>) {}

// The system starts one instance of an application.
InstanceClaim claim_single_instance(std::string_view, Handover, std::function<void()>) {
  return {};
}

}  // namespace drovek::toolkit
