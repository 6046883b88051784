// The program's options, read before anything else starts: none of them
// needs a display, a session bus or a server, and only a start goes on to
// the application.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drovek {

struct CommandLine {
  enum class Action {
    Run,           // start the application
    Help,          // print the usage
    Version,       // print the version
    AutostartOn,   // start at login, hidden, from now on
    AutostartOff,  // no longer start at login
    Unknown,       // an argument that is no option
  };
  Action action = Action::Run;
  bool hidden = false;  // a start that opens no window at its end
  std::string unknown;  // the first argument that is no option
  bool operator==(const CommandLine&) const = default;
};

// Arguments that the system may add on its own when it starts a program.
enum class SystemArguments {
  None,
  // "-psn_…", which the Finder of older macOS passes to a bundle it starts.
  ProcessSerialNumber,
};

// The arguments after the program's name. Each must be an option, or nothing
// but the complaint about the first one that is not comes of it. Of the rest,
// --help comes before --version and --version before --autostart, whose last
// value counts; --hidden only shapes a start.
CommandLine parse_arguments(const std::vector<std::string_view>& arguments, SystemArguments system);

// The program's own command line, with the arguments this system adds.
CommandLine parse_command_line(int argc, const char* const* argv);

// What --help prints: every option and what it does.
std::string usage_text();

// What --version prints: "drovek-server-app {version}\n".
std::string version_text();

// Carries out every action but a start: prints to standard output, or turns
// starting at login on or off, or complains on standard error. The exit
// status: 0, 1 when it failed, 2 for an unknown option. Nothing for a start.
std::optional<int> run_command_line(const CommandLine& command);

}  // namespace drovek
