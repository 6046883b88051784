/*
 * Builds each status page as a plain value that owns its strings, which the shell's show_page then
 * stores and displays.
 */
#include "shell/status_pages.h"

#include <utility>

#include "shell/shell.h"

namespace drovek {

toolkit::StatusPage starting_page(std::string_view url) {
  return {"正在启动 drovek-server", "等待 " + std::string(url) + " 应答…", ""};
}

toolkit::StatusPage exit_page(const ServerExit& exit, std::string output) {
  // The notification's words: the window and the desktop say the same.
  toolkit::Notification told = server_exit_notification(exit);
  // The notification was built for this page alone, so its strings can be moved out;
  // tell_server_exit builds a second one for the desktop.
  return {std::move(told.summary), std::move(told.body), std::move(output)};
}

toolkit::StatusPage start_failure_page(std::string_view message, std::string output) {
  return {"drovek-server 未能启动", std::string(message), std::move(output)};
}

toolkit::StatusPage no_answer_page(std::string_view url, std::string_view reason,
                                   std::string output) {
  return {"drovek-server 没有应答", std::string(url) + " 没有应答:" + std::string(reason),
          std::move(output)};
}

}  // namespace drovek
