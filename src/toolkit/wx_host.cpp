#include "toolkit/wx_host.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/thread.h>

#include <utility>

#include "manifest/manifest.h"
#include "toolkit/desktop.h"
#include "toolkit/web_view.h"
#include "toolkit/wx_image.h"
#include "toolkit/wx_menu.h"

namespace drovek::toolkit {

WxHost::WxHost(std::string config_dir, std::shared_ptr<AppState> state, std::string app_id,
               std::function<void(const AppHandle&, Window&, WindowEvent&)> on_window_event,
               std::function<void(const AppHandle&, RunEvent)> on_run_event,
               std::function<void(const AppHandle&, const std::string&)> on_foreign_address)
    : config_dir_(std::move(config_dir)),
      state_(std::move(state)),
      app_id_(std::move(app_id)),
      on_window_event_(std::move(on_window_event)),
      on_run_event_(std::move(on_run_event)),
      on_foreign_address_(std::move(on_foreign_address)),
      window_icon_(to_icon(default_window_icon())) {}

Result<void> WxHost::queue_task(std::function<void()> task) {
  std::lock_guard lock(queue_mutex_);
  if (!accepting_tasks_) return Result<void>::failure("the event loop has ended");
  wxTheApp->CallAfter(task);
  return {};
}

void WxHost::request_exit(int status) {
  // The main loop is there only while it runs.
  wxEventLoopBase* loop = wxIsMainThread() ? wxTheApp->GetMainLoop() : nullptr;
  if (loop == nullptr) {
    // From another thread, or before the loop runs: as soon as the loop gets
    // to it. Once the loop has ended there is nothing left to end.
    (void)queue_task([self = shared_from_this(), status] { self->request_exit(status); });
    return;
  }
  // The loop ends once the loops running inside it have returned: a pop-up
  // menu's, a save panel's, a print dialog's, a file chooser's question.
  // Each is closed as Escape would close it, and no save or print dialog is
  // shown any more, so that nothing is picked, written or printed.
  close_web_dialogs();
  dismiss_popup_menus();
  loop->ScheduleExit(status);
}

std::shared_ptr<Window> WxHost::get_window(std::string_view label) {
  const auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second;
}

Result<void> WxHost::create_window(const WindowOptions& options) {
  if (windows_.contains(options.label)) {
    return Result<void>::failure("a window labelled " + options.label + " exists");
  }
  auto on_foreign_address = [host = weak_from_this()](const std::string& url) {
    const std::shared_ptr<WxHost> self = host.lock();
    if (self && !self->ended_ && self->on_foreign_address_) {
      self->on_foreign_address_(self->handle(), url);
    }
  };
  // After the failure's own signal, from the main loop: the handler may
  // load another page.
  auto on_no_answer = [host = weak_from_this(), label = options.label](const std::string& reason) {
    wxTheApp->CallAfter([host, label, reason] {
      const std::shared_ptr<WxHost> self = host.lock();
      if (self) self->tell_no_answer(label, reason);
    });
  };
  Result<Frame> created = create_frame(options, window_icon_, app_id_,
                                       std::move(on_foreign_address), std::move(on_no_answer));
  if (!created.ok()) return Result<void>::failure(created.message());
  wxFrame* const frame = created.value().frame;
  auto window = std::make_shared<WxWindow>(std::move(created.value()), options.page.has_value());
  windows_.emplace(options.label, window);
  frame->Bind(wxEVT_CLOSE_WINDOW, [this, label = options.label, window](wxCloseEvent& event) {
    on_close(label, window, event);
  });
  frame->Bind(wxEVT_DESTROY,
              [this, label = options.label, window, frame](wxWindowDestroyEvent& event) {
                event.Skip();
                // The event comes up from the frame's children too.
                if (event.GetEventObject() == frame) on_destroy(label, window);
              });
  return {};
}

void WxHost::on_close(const std::string& label, const std::shared_ptr<WxWindow>& window,
                      wxCloseEvent& event) {
  WindowEvent close{WindowEvent::Kind::CloseRequested};
  if (!ended_) on_window_event_(handle(), *window, close);
  if (close.cancel_close && event.CanVeto()) {
    event.Veto();
    return;
  }
  forget_window(label, *window);
  event.Skip();  // wxWidgets' own handler destroys the frame
}

void WxHost::on_destroy(const std::string& label, const std::shared_ptr<WxWindow>& window) {
  forget_window(label, *window);
  WindowEvent destroyed{WindowEvent::Kind::Destroyed};
  if (!ended_) on_window_event_(handle(), *window, destroyed);
}

void WxHost::tell_no_answer(const std::string& label, const std::string& reason) {
  const auto found = windows_.find(label);
  if (ended_ || found == windows_.end()) return;
  WindowEvent failed{WindowEvent::Kind::LoadFailed};
  failed.reason = reason;
  on_window_event_(handle(), *found->second, failed);
}

void WxHost::forget_window(const std::string& label, WxWindow& window) {
  window.detach();
  const auto found = windows_.find(label);
  if (found != windows_.end() && found->second.get() == &window) windows_.erase(found);
}

Result<Menu> WxHost::create_menu(const std::vector<MenuEntry>& entries) {
  return WxMenu::create(entries);
}

Result<void> WxHost::create_tray_icon(TrayIconOptions options) {
  const std::shared_ptr<WxMenu>& menu = options.menu.native();
  menu->menu().Bind(wxEVT_MENU, [this, menu = menu.get(),
                                 on_menu = options.on_menu_event](wxCommandEvent& event) {
    const std::string* id = menu->entry_id(event.GetId());
    if (id == nullptr) {
      event.Skip();
      return;
    }
    if (!ended_) on_menu(handle(), *id);
  });
  auto on_click = [this, on_tray = options.on_tray_event](const TrayEvent& event) {
    if (!ended_) on_tray(handle(), event);
  };
  Result<std::unique_ptr<TrayIcon>> icon = show_tray_icon(options, app_id_, on_click);
  if (!icon.ok()) return Result<void>::failure(icon.message());
  tray_icons_.push_back(std::move(icon.value()));
  on_tray_click_ = std::move(on_click);
  return {};
}

void WxHost::show_notification(const Notification& notification) {
  // Nothing at quit: an exit that has begun is no news.
  if (!ended_ && !exit_delivered_) toolkit::show_notification(app_id_, notification);
}

void WxHost::keep_instance_guard(std::unique_ptr<InstanceGuard> guard) {
  instance_guard_ = std::move(guard);
}

void WxHost::open_panel() {
  if (on_tray_click_) on_tray_click_({TrayEvent::Button::Left, TrayEvent::State::Up});
}

void WxHost::deliver(RunEvent event) {
  if (ended_ || (event == RunEvent::Exit && std::exchange(exit_delivered_, true))) return;
  on_run_event_(handle(), event);
}

void WxHost::shutdown() {
  {
    std::lock_guard lock(queue_mutex_);
    accepting_tasks_ = false;
  }
  ended_ = true;
  instance_guard_.reset();
  tray_icons_.clear();
  windows_.clear();
  window_icon_ = wxNullIcon;
}

}  // namespace drovek::toolkit
