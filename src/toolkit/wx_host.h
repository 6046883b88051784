// The running application over wxWidgets: what the application handle reaches.
#pragma once

#include <wx/icon.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "toolkit/desktop.h"
#include "toolkit/toolkit.h"
#include "toolkit/wx_window.h"

namespace drovek::toolkit {

class WxHost final : public AppHost, public std::enable_shared_from_this<WxHost> {
 public:
  // Made on the main thread once wxWidgets has started.
  WxHost(std::string config_dir, std::shared_ptr<AppState> state, std::string app_id,
         std::function<void(const AppHandle&, Window&, WindowEvent&)> on_window_event,
         std::function<void(const AppHandle&, RunEvent)> on_run_event,
         std::function<void(const AppHandle&, const std::string&)> on_foreign_address);

  Result<void> queue_task(std::function<void()> task) override;
  void request_exit(int status) override;
  const std::string& config_dir() const override { return config_dir_; }
  AppState& state() const override { return *state_; }
  std::shared_ptr<Window> get_window(std::string_view label) override;
  Result<void> create_window(const WindowOptions& options) override;
  Result<Menu> create_menu(const std::vector<MenuEntry>& entries) override;
  Result<void> create_tray_icon(TrayIconOptions options) override;
  void show_notification(const Notification& notification) override;

  AppHandle handle() { return AppHandle(shared_from_this()); }

  // Keeps the claim on the user's session until the event loop has ended.
  void keep_instance_guard(std::unique_ptr<InstanceGuard> guard);
  // What a later start of the session and a click on a notification that
  // offers the panel ask for: the panel, as a left click on the tray icon
  // opens it.
  void open_panel();

  // Passes the run event to the shell; the exit event only the first time.
  void deliver(RunEvent event);

  // After the event loop, before wxWidgets is torn down: refuses further
  // tasks, stops passing events on and lets go of the toolkit's objects.
  void shutdown();

 private:
  void on_close(const std::string& label, const std::shared_ptr<WxWindow>& window,
                wxCloseEvent& event);
  void on_destroy(const std::string& label, const std::shared_ptr<WxWindow>& window);
  void forget_window(const std::string& label, WxWindow& window);
  // The window's page of its own address got no answer.
  void tell_no_answer(const std::string& label, const std::string& reason);

  const std::string config_dir_;
  const std::shared_ptr<AppState> state_;
  const std::string app_id_;
  const std::function<void(const AppHandle&, Window&, WindowEvent&)> on_window_event_;
  const std::function<void(const AppHandle&, RunEvent)> on_run_event_;
  const std::function<void(const AppHandle&, const std::string&)> on_foreign_address_;
  wxIcon window_icon_;

  std::mutex queue_mutex_;
  bool accepting_tasks_ = true;  // guarded by queue_mutex_

  // Main thread only.
  bool ended_ = false;
  bool exit_delivered_ = false;
  std::map<std::string, std::shared_ptr<WxWindow>, std::less<>> windows_;
  std::vector<std::unique_ptr<TrayIcon>> tray_icons_;
  std::function<void(const TrayEvent&)> on_tray_click_;  // of the last tray icon made
  std::unique_ptr<InstanceGuard> instance_guard_;
};

}  // namespace drovek::toolkit
