#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "cli/autostart.h"
#include "cli/command_line.h"
#include "common/log.h"
#include "common/text.h"

namespace drovek {
namespace {

constexpr int kUsageError = 2;

// The text on standard output, whole: what a reader of it gets is the point.
int print(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      log_app("无法写入标准输出: " + OsError::last().text());
      return EXIT_FAILURE;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return EXIT_SUCCESS;
}

int report(const Result<void>& done) {
  if (done.ok()) return EXIT_SUCCESS;
  log_app(done.message());
  return EXIT_FAILURE;
}

// An argument as a line of the log shows it: text, and nothing that would
// end the line or move its cursor.
std::string shown_argument(std::string_view argument) {
  std::string out;
  for (const char c : lossy_utf8(argument)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      out.append("\uFFFD");
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::optional<int> run_command_line(const CommandLine& command) {
  switch (command.action) {
    case CommandLine::Action::Run:
      return std::nullopt;
    case CommandLine::Action::Help:
      return print(usage_text());
    case CommandLine::Action::Version:
      return print(version_text());
    case CommandLine::Action::AutostartOn:
      return report(turn_autostart_on());
    case CommandLine::Action::AutostartOff:
      return report(turn_autostart_off());
    case CommandLine::Action::Unknown:
      log_app("未知选项: " + shown_argument(command.unknown) + "(用 --help 查看用法)");
      return kUsageError;
  }
  return std::nullopt;
}

}  // namespace drovek
