// The desktop toolkit as the shell sees it: the application handle, windows,
// menus and the tray icon, and the events they report. The wxWidgets layer
// implements it for the application; the shell's tests implement it with a
// fake, so everything the shell decides is testable without a display.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "manifest/manifest.h"
#include "toolkit/web/status_page.h"
#include "toolkit/web/url.h"

namespace drovek::toolkit {

class AppHandle;

// A size in logical (scale-independent) units.
struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

struct WindowOptions {
  std::string label;
  Url url;  // the origin the window keeps to, and what it loads first
  // Shown first instead of `url`, which is then not loaded (Window::show_page).
  std::optional<StatusPage> page = {};
  std::string title;
  Size inner_size;
  Size min_inner_size;
  bool centered = false;  // on the primary monitor
  bool operator==(const WindowOptions&) const = default;
};

// A window of the application. The operations are best effort: they report
// nothing, and on a window that is gone they do nothing.
class Window {
 public:
  virtual ~Window() = default;
  // Makes the window visible and brings it to the front.
  virtual void show() = 0;
  virtual void unminimize() = 0;
  // Gives the window the keyboard focus and activates the application; acts
  // only while the window is visible and not minimized.
  virtual void set_focus() = 0;
  virtual void hide() = 0;
  // Shows again what the window was told to show when its page is gone with
  // the web engine's process, or has left the origin of its address (an
  // empty page); otherwise the page stays as it is.
  virtual void return_to_origin() = 0;
  // Loads `url`, whatever the window shows, and keeps to its origin from
  // now on.
  virtual void load_dashboard(const Url& url) = 0;
  // Shows the application's own page in place of whatever the window
  // shows: a page of no origin that loads nothing and may do nothing.
  virtual void show_page(const StatusPage& page) = 0;
};

struct WindowEvent {
  enum class Kind {
    CloseRequested,
    Destroyed,
    // A page of the window's address did not load: nothing answered there,
    // or the answer broke off. The window keeps what it showed, with
    // nothing of the web engine's about it, for the handler to say so.
    LoadFailed,
  };
  Kind kind;
  // Set by the handler of a close request to keep the window; a close that is
  // not cancelled goes ahead and destroys the window.
  bool cancel_close = false;
  // Of LoadFailed: the web engine's own words on why.
  std::string reason = {};
};

enum class RunEvent {
  Ready,   // setup has succeeded
  Reopen,  // the Dock icon was clicked
  Exit,    // the event loop is ending; delivered once
};

struct MenuEntry {
  enum class Kind { Item, CheckItem, Separator };
  Kind kind;
  std::string id;  // what menu events carry; empty for a separator
  std::string label;
  bool checked = false;  // the initial mark of a check item

  static MenuEntry item(std::string id, std::string label) {
    return {Kind::Item, std::move(id), std::move(label), false};
  }
  static MenuEntry check_item(std::string id, std::string label, bool checked) {
    return {Kind::CheckItem, std::move(id), std::move(label), checked};
  }
  static MenuEntry separator() { return {Kind::Separator, {}, {}, false}; }
  bool operator==(const MenuEntry&) const = default;
};

// A menu made by the toolkit from its entries, for a tray icon of the same
// toolkit. A handle: what it holds is the toolkit's own, `Native` being
// defined by the toolkit that makes menus. The toolkit flips a check item's
// mark by itself when the user picks it.
class Menu {
 public:
  class Native;

  explicit Menu(std::shared_ptr<Native> native) : native_(std::move(native)) {}

  const std::shared_ptr<Native>& native() const { return native_; }
  bool operator==(const Menu&) const = default;

 private:
  std::shared_ptr<Native> native_;
};

// A click on the tray icon. The menu opens on a right click, by the toolkit
// itself; a left click never opens it.
struct TrayEvent {
  enum class Button { Left, Right, Middle };
  enum class State { Down, Up };  // the button went down, or came up
  Button button;
  State state;
  bool operator==(const TrayEvent&) const = default;
};

struct TrayIconOptions {
  std::string id;
  RgbaImage image;
  bool template_image = false;  // only the alpha counts; the system tints it
  std::string tooltip;
  Menu menu;
  std::function<void(const AppHandle&, const std::string& entry_id)> on_menu_event;
  std::function<void(const AppHandle&, const TrayEvent&)> on_tray_event;
};

// A desktop notification, shown by the system where it shows them.
struct Notification {
  std::string summary;
  std::string body;
  // The label of the action a click on the notification takes, where the
  // desktop offers actions: it opens the panel, as a left click on the tray
  // icon does. Empty for none.
  std::string action_label = {};
  bool operator==(const Notification&) const = default;
};

// What the application built on the toolkit keeps for its handlers: made
// before the toolkit starts and reached through the application handle. The
// toolkit only holds it, until the last handle has gone.
class AppState {
 public:
  virtual ~AppState() = default;
};

// The running application, as the toolkit implements it.
class AppHost {
 public:
  virtual ~AppHost() = default;

  // Any thread. Runs the task on the main thread; fails once the event loop
  // has ended.
  virtual Result<void> queue_task(std::function<void()> task) = 0;
  // Any thread. Ends the event loop with the status.
  virtual void request_exit(int status) = 0;
  // Any thread. The per-application configuration directory.
  virtual const std::string& config_dir() const = 0;
  // Any thread. What the assembly was given as its state.
  virtual AppState& state() const = 0;

  // The rest on the main thread only.
  virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;
  // Creates the window, shows it and loads its address.
  virtual Result<void> create_window(const WindowOptions& options) = 0;
  virtual Result<Menu> create_menu(const std::vector<MenuEntry>& entries) = 0;
  // The icon then belongs to the application until exit.
  virtual Result<void> create_tray_icon(TrayIconOptions options) = 0;
  // Best effort, without waiting: where the desktop shows no notifications,
  // nothing happens.
  virtual void show_notification(const Notification& notification) = 0;
};

// The application handle: a cheap copyable reference to the running
// application. Copies may be moved to and used from any thread (within the
// limits of AppHost) and stay valid until the process ends.
class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<AppHost> host) : host_(std::move(host)) {}

  Result<void> queue_task(std::function<void()> task) const {
    return host_->queue_task(std::move(task));
  }
  void request_exit(int status) const { host_->request_exit(status); }
  const std::string& config_dir() const { return host_->config_dir(); }
  AppState& state() const { return host_->state(); }
  std::shared_ptr<Window> get_window(std::string_view label) const {
    return host_->get_window(label);
  }
  Result<void> create_window(const WindowOptions& options) const {
    return host_->create_window(options);
  }
  Result<Menu> create_menu(const std::vector<MenuEntry>& entries) const {
    return host_->create_menu(entries);
  }
  Result<void> create_tray_icon(TrayIconOptions options) const {
    return host_->create_tray_icon(std::move(options));
  }
  void show_notification(const Notification& notification) const {
    host_->show_notification(notification);
  }

 private:
  std::shared_ptr<AppHost> host_;
};

// What the shell registers with the toolkit when it assembles the application.
struct AppAssembly {
  const CompiledManifest* manifest = nullptr;
  // The start opens no window (setup sees to that): a shell already running
  // is then not asked for its panel either, and this start only ends.
  bool start_hidden = false;
  // What the application handle gives as the configuration directory.
  std::string config_dir;
  // What the application handle gives as the application's state.
  std::shared_ptr<AppState> state;
  // Runs once on the main thread before the event loop serves anything. A
  // failure ends the start: its message goes to standard error as it is, and
  // the exit status is a failure.
  std::function<Result<void>(const AppHandle&)> setup;
  // Every event of every window.
  std::function<void(const AppHandle&, Window&, WindowEvent&)> on_window_event;
  std::function<void(const AppHandle&, RunEvent)> on_run_event;
  // An http or https address of another origin that a window's page asked to
  // show, in its place or in a new window; the window stays where it is.
  std::function<void(const AppHandle&, const std::string& url)> on_foreign_address;
};

// Builds the application and runs its event loop on the calling (main)
// thread until it ends: the exit status, or why the application could not be
// built. Implemented by the wxWidgets layer.
Result<int> run_app(AppAssembly assembly);

}  // namespace drovek::toolkit
