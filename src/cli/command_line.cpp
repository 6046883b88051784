/*
 * Turns the arguments into one CommandLine value and supplies the help and version texts.
 * parse_command_line drops the program's name and hands the rest to parse_arguments, which reduces
 * them to a single action by precedence. Nothing here prints or changes a setting: the result goes
 * back to the caller, and run_command_line carries it out.
 */
#include "cli/command_line.h"

#include "build_config.h"

namespace drovek {
namespace {

using Action = CommandLine::Action;

// Which of two actions a command line does: a request for help or the
// version is answered whatever else it holds, and a later --autostart
// overrides an earlier one.
int precedence(Action action) {
  switch (action) {
    case Action::Help:
      return 3;
    case Action::Version:
      return 2;
    case Action::AutostartOn:
    case Action::AutostartOff:
      return 1;
    // Rank 0 lets the first recognised action replace the initial Run.
    case Action::Run:
    case Action::Unknown:
      break;
  }
  return 0;
}

std::optional<Action> action_of(std::string_view argument) {
  if (argument == "--help" || argument == "-h") return Action::Help;
  if (argument == "--version") return Action::Version;
  if (argument == "--autostart=on") return Action::AutostartOn;
  if (argument == "--autostart=off") return Action::AutostartOff;
  return std::nullopt;
}

constexpr SystemArguments kThisSystem =
#ifdef __APPLE__
    SystemArguments::ProcessSerialNumber;
#else
    SystemArguments::None;
#endif

}  // namespace

CommandLine parse_arguments(const std::vector<std::string_view>& arguments,
                            SystemArguments system) {
  CommandLine command;
  for (const std::string_view argument : arguments) {
    // Skipped before the options are matched, or it would count as an unknown option.
    if (system == SystemArguments::ProcessSerialNumber && argument.starts_with("-psn_")) continue;
    if (argument == "--hidden") {
      command.hidden = true;
    } else if (const std::optional<Action> action = action_of(argument)) {
      // Equal rank replaces, so "--autostart=on --autostart=off" ends as off, while "--help
      // --version" stays Help because 2 < 3.
      if (precedence(*action) >= precedence(command.action)) command.action = *action;
    } else {
      // Returning here drops whatever earlier arguments set, even --help.
      return {.action = Action::Unknown, .hidden = false, .unknown = std::string(argument)};
    }
  }
  return command;
}

CommandLine parse_command_line(int argc, const char* const* argv) {
  std::vector<std::string_view> arguments;
  // Starts past the program's name; with nothing after it the list is empty and the action stays
  // Run.
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return parse_arguments(arguments, kThisSystem);
}

std::string usage_text() {
  const std::string name = build::kBinaryName;
  return "用法: " + name +
         " [选项]\n"
         "\n"
         "在系统托盘中运行 drovek-server,并在窗口中显示它的面板。\n"
         "\n"
         "选项:\n"
         "  --hidden          启动后不打开窗口,只留在托盘中(托盘菜单的“打开面板”照常可用)\n"
         "  --autostart=on    登录时自动启动,不打开窗口\n"
         "  --autostart=off   不再在登录时自动启动\n"
         "  --version         显示版本后退出\n"
         "  -h, --help        显示本说明后退出\n";
}

std::string version_text() {
  return std::string(build::kBinaryName) + " " + build::kVersion + "\n";
}

}  // namespace drovek
