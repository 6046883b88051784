/*
 * Stands in for a real toolkit by recording requests instead of carrying them out. Tasks and exit
 * requests are stored under a mutex, and tasks run only when a test calls run_queued_tasks.
 * Windows, menus and tray icons are handled without the lock, and each creation can be made to
 * fail once.
 */
#include "fake_toolkit.h"

#include <utility>

namespace drovek::test {

Result<void> FakeHost::queue_task(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
  return {};
}

void FakeHost::request_exit(int status) {
  std::lock_guard lock(mutex_);
  exit_requests_.push_back(status);
}

std::shared_ptr<toolkit::Window> FakeHost::get_window(std::string_view label) {
  const auto found = windows.find(label);
  return found == windows.end() ? nullptr : found->second;
}

Result<void> FakeHost::create_window(const toolkit::WindowOptions& options) {
  // Taking the text also clears it, so just one creation fails, and nothing is recorded for it.
  if (window_error) return Result<void>::failure(*std::exchange(window_error, std::nullopt));
  created_windows.push_back(options);
  // A repeated label keeps the existing window, though the request is still recorded above.
  windows.emplace(options.label, std::make_shared<FakeWindow>());
  return {};
}

Result<toolkit::Menu> FakeHost::create_menu(const std::vector<toolkit::MenuEntry>& entries) {
  if (menu_error) return Result<toolkit::Menu>::failure(*std::exchange(menu_error, std::nullopt));
  return toolkit::Menu(std::make_shared<toolkit::Menu::Native>(entries));
}

Result<void> FakeHost::create_tray_icon(toolkit::TrayIconOptions options) {
  if (tray_error) return Result<void>::failure(*std::exchange(tray_error, std::nullopt));
  tray_icons.push_back(std::move(options));
  return {};
}

size_t FakeHost::run_queued_tasks() {
  std::vector<std::function<void()>> tasks;
  {
    std::lock_guard lock(mutex_);
    // Tasks run after the lock is released, so one may queue another without deadlock; that one
    // waits for the next call and is not counted.
    tasks.swap(tasks_);
  }
  for (auto& task : tasks) task();
  return tasks.size();
}

std::vector<int> FakeHost::exit_requests() const {
  std::lock_guard lock(mutex_);
  return exit_requests_;
}

}  // namespace drovek::test
