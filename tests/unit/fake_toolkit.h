// A toolkit of plain records for the shell's tests: it keeps what the shell
// asked of it, and fails where a test tells it to.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "toolkit/toolkit.h"

// A fake menu holds the entries it was made from.
class drovek::toolkit::Menu::Native {
 public:
  explicit Native(std::vector<MenuEntry> entries) : entries(std::move(entries)) {}
  const std::vector<MenuEntry> entries;
};

namespace drovek::test {

class FakeWindow final : public toolkit::Window {
 public:
  void show() override { calls.push_back("show"); }
  void unminimize() override { calls.push_back("unminimize"); }
  void set_focus() override { calls.push_back("set_focus"); }
  void hide() override { calls.push_back("hide"); }
  void return_to_origin() override { calls.push_back("return_to_origin"); }
  void load_dashboard(const toolkit::Url& url) override {
    calls.push_back("load_dashboard " + url.text());
  }
  void show_page(const toolkit::StatusPage& page) override {
    calls.push_back("show_page");
    pages.push_back(page);
  }

  std::vector<std::string> calls;
  std::vector<toolkit::StatusPage> pages;  // shown, in order
};

class FakeHost final : public toolkit::AppHost, public std::enable_shared_from_this<FakeHost> {
 public:
  explicit FakeHost(std::string config_dir, std::shared_ptr<toolkit::AppState> state =
                                                std::make_shared<toolkit::AppState>())
      : config_dir_(std::move(config_dir)), state_(std::move(state)) {}

  toolkit::AppHandle handle() { return toolkit::AppHandle(shared_from_this()); }

  Result<void> queue_task(std::function<void()> task) override;
  void request_exit(int status) override;
  const std::string& config_dir() const override { return config_dir_; }
  toolkit::AppState& state() const override { return *state_; }
  std::shared_ptr<toolkit::Window> get_window(std::string_view label) override;
  Result<void> create_window(const toolkit::WindowOptions& options) override;
  Result<toolkit::Menu> create_menu(const std::vector<toolkit::MenuEntry>& entries) override;
  Result<void> create_tray_icon(toolkit::TrayIconOptions options) override;
  void show_notification(const toolkit::Notification& notification) override {
    notifications.push_back(notification);
  }

  // Runs the tasks queued so far on the calling thread; how many there were.
  size_t run_queued_tasks();
  std::vector<int> exit_requests() const;

  // Main thread only, like the operations that fill them.
  std::vector<toolkit::WindowOptions> created_windows;
  std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> windows;
  std::vector<toolkit::TrayIconOptions> tray_icons;
  std::vector<toolkit::Notification> notifications;
  // The next creation of that kind fails with this text.
  std::optional<std::string> window_error;
  std::optional<std::string> menu_error;
  std::optional<std::string> tray_error;

 private:
  const std::string config_dir_;
  const std::shared_ptr<toolkit::AppState> state_;
  mutable std::mutex mutex_;  // tasks and exit requests come from any thread
  std::vector<std::function<void()>> tasks_;
  std::vector<int> exit_requests_;
};

}  // namespace drovek::test
