#include "cli/autostart.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/fs.h"
#include "common/log.h"
#include "common/text.h"
#include "platform/platform.h"

namespace drovek {
namespace {

constexpr std::string_view kHiddenOption = "--hidden";

bool is_control(unsigned char byte) {
  return byte < 0x20 || byte == 0x7F;
}

// The characters for which the Desktop Entry format quotes an
// argument of Exec.
bool needs_quoting(std::string_view argument) {
  return argument.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string_view::npos;
}

// The value of a string key with its backslashes escaped, as the desktop
// entry format writes them.
std::string string_value(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// One argument of an Exec line: a literal percent sign doubled, so that it
// is no field code; quoted when it holds a reserved character, with the four
// that stay special inside quotes escaped; then the line's own escapes.
std::string exec_argument(std::string_view argument) {
  std::string literal;
  for (const char c : argument) {
    literal.push_back(c);
    if (c == '%') literal.push_back('%');
  }
  if (needs_quoting(literal)) {
    std::string quoted = "\"";
    for (const char c : literal) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
      quoted.push_back(c);
    }
    literal = quoted + "\"";
  }
  return string_value(literal);
}

std::string xml_text(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out.append("&amp;");
        break;
      case '<':
        out.append("&lt;");
        break;
      case '>':
        out.append("&gt;");
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace

Result<void> check_autostart_program(std::string_view program) {
  const bool fits = program.starts_with('/') && is_valid_utf8(program) &&
                    std::none_of(program.begin(), program.end(),
                                 [](char c) { return is_control(static_cast<unsigned char>(c)); });
  if (fits) return {};
  return Result<void>::failure("无法为 " + path_text(program) +
                               " 写自动启动项: 路径不是 UTF-8 的绝对路径,或含有控制字符");
}

std::string autostart_desktop_entry(std::string_view desktop_entry, std::string_view program) {
  std::string out;
  bool exec_found = false;
  while (!desktop_entry.empty()) {
    const size_t end = desktop_entry.find('\n');
    const std::string_view line = desktop_entry.substr(0, end);
    desktop_entry.remove_prefix(end == std::string_view::npos ? desktop_entry.size() : end + 1);
    if (!line.starts_with("Exec=")) {
      out.append(line).push_back('\n');
      continue;
    }
    // In the place of Exec, so that all three belong to its group.
    out.append("Exec=")
        .append(exec_argument(program))
        .append(" ")
        .append(kHiddenOption)
        .append("\nTryExec=")
        .append(string_value(program))
        .append("\nX-GNOME-Autostart-enabled=true\n");
    exec_found = true;
  }
  if (!exec_found) fatal("desktop entry with an Exec line");
  return out;
}

std::string launch_agent_plist(std::string_view label, std::string_view program) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n"
         "<dict>\n"
         "\t<key>Label</key>\n"
         "\t<string>" +
         xml_text(label) +
         "</string>\n"
         "\t<key>ProgramArguments</key>\n"
         "\t<array>\n"
         "\t\t<string>" +
         xml_text(program) +
         "</string>\n"
         "\t\t<string>" +
         std::string(kHiddenOption) +
         "</string>\n"
         "\t</array>\n"
         "\t<key>RunAtLoad</key>\n"
         "\t<true/>\n"
         "</dict>\n"
         "</plist>\n";
}

Result<void> turn_autostart_on() {
  const Result<std::string> path = autostart_entry_path();
  if (!path.ok()) return Result<void>::failure(path.message());
  const Result<std::string, OsError> program = platform::resolved_exe_path();
  if (!program.ok()) {
    return Result<void>::failure("找不到程序自身的路径: " + program.error().text());
  }
  if (Result<void> fits = check_autostart_program(program.value()); !fits.ok()) return fits;
  const std::string dir = parent_path(path.value());
  if (const auto made = create_dir_all(dir); !made.ok()) {
    return Result<void>::failure("无法创建目录 " + path_text(dir) + ": " + made.error().text());
  }
  const auto written =
      write_file_whole(path.value(), autostart_entry_text(program.value()), Existing::Replace);
  if (!written.ok()) {
    return Result<void>::failure("无法写入 " + path_text(path.value()) + ": " +
                                 written.error().text());
  }
  return {};
}

Result<void> turn_autostart_off() {
  const Result<std::string> path = autostart_entry_path();
  if (!path.ok()) return Result<void>::failure(path.message());
  // ENOTDIR: a file where the directory would be holds no entry either.
  if (::unlink(path.value().c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
    return Result<void>::failure("无法删除 " + path_text(path.value()) + ": " +
                                 OsError::last().text());
  }
  return {};
}

}  // namespace drovek
