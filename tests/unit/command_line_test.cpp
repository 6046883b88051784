/*
 * Tests how the arguments are turned into one CommandLine value: an action, the hidden flag and
 * the first unknown argument. Small builders make the expected values, and a table sets them
 * against argument lists. Further tests cover the serial number macOS may pass, the skipping of
 * argv[0] and the usage text.
 */
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace drovek {
namespace {

using Action = CommandLine::Action;

struct ParseCase {
  std::vector<std::string_view> arguments;
  CommandLine parsed;
};

CommandLine run(bool hidden = false) {
  return {.action = Action::Run, .hidden = hidden, .unknown = {}};
}
CommandLine does(Action action, bool hidden = false) {
  return {.action = action, .hidden = hidden, .unknown = {}};
}
// An unknown argument resets the rest: {"--hidden", "server.toml"} is expected with hidden false.
// A known action keeps the flag, as --hidden with --autostart=on shows.
CommandLine unknown(std::string_view argument) {
  return {.action = Action::Unknown, .hidden = false, .unknown = std::string(argument)};
}

TEST(ParseArguments, ReadsEachOptionAndComplainsOfTheFirstThatIsNone) {
  const ParseCase cases[] = {
      {{}, run()},
      {{"--hidden"}, run(true)},
      {{"--hidden", "--hidden"}, run(true)},
      {{"--help"}, does(Action::Help)},
      {{"-h"}, does(Action::Help)},
      {{"--version"}, does(Action::Version)},
      {{"--autostart=on"}, does(Action::AutostartOn)},
      {{"--autostart=off"}, does(Action::AutostartOff)},
      // Help before the version, the version before the rest, whatever the
      // order; of two --autostart the last.
      {{"--version", "--help"}, does(Action::Help)},
      {{"--autostart=on", "--version"}, does(Action::Version)},
      {{"--autostart=on", "--autostart=off"}, does(Action::AutostartOff)},
      {{"--autostart=off", "--autostart=on"}, does(Action::AutostartOn)},
      {{"--hidden", "--autostart=on"}, does(Action::AutostartOn, true)},
      // Anything else, even beside a valid option, and only the first.
      {{"--no-such-option"}, unknown("--no-such-option")},
      {{"--help", "--no-such-option", "-x"}, unknown("--no-such-option")},
      {{"--hidden", "server.toml"}, unknown("server.toml")},
      {{"--autostart"}, unknown("--autostart")},
      {{"--autostart="}, unknown("--autostart=")},
      {{"--autostart=yes"}, unknown("--autostart=yes")},
      {{"--autostart", "on"}, unknown("--autostart")},
      {{"--hidden=1"}, unknown("--hidden=1")},
      {{"--HELP"}, unknown("--HELP")},
      {{"-hv"}, unknown("-hv")},
      {{"-"}, unknown("-")},
      {{"--"}, unknown("--")},
      {{""}, unknown("")},
      {{"-psn_0_12345"}, unknown("-psn_0_12345")},
  };
  for (const ParseCase& c : cases) {
    std::string shown;
    // The brackets make an empty argument visible in a failure, as " []".
    for (const std::string_view argument : c.arguments) shown += " [" + std::string(argument) + "]";
    EXPECT_EQ(parse_arguments(c.arguments, SystemArguments::None), c.parsed) << shown;
  }
}

// The same argument is skipped or reported depending on the second parameter, not on the platform
// the test runs on. Only the form with the underscore counts: "-psn" is unknown even where serial
// numbers are expected.
TEST(ParseArguments, SkipsTheProcessSerialNumberOnlyWhereTheSystemPassesOne) {
  const std::vector<std::string_view> arguments = {"-psn_0_12345", "--hidden"};
  EXPECT_EQ(parse_arguments(arguments, SystemArguments::ProcessSerialNumber), run(true));
  EXPECT_EQ(parse_arguments(arguments, SystemArguments::None), unknown("-psn_0_12345"));
  EXPECT_EQ(parse_arguments({"-psn"}, SystemArguments::ProcessSerialNumber), unknown("-psn"));
}

TEST(ParseCommandLine, LeavesOutTheProgramsName) {
  // The program's name is itself a valid option here. Were argv[0] read, both calls would give
  // Version, not a plain run.
  const char* argv[] = {"--version", "--hidden", nullptr};
  EXPECT_EQ(parse_command_line(2, argv), run(true));
  EXPECT_EQ(parse_command_line(1, argv), run());
}

TEST(UsageText, NamesEveryOptionOnALineOfItsOwn) {
  const std::string usage = usage_text();
  for (const std::string_view option :
       {"--hidden", "--autostart=on", "--autostart=off", "--version", "-h, --help"}) {
    // Two spaces before and one after the option show that it stands as an indented item, not just
    // as a word within a description.
    EXPECT_NE(usage.find(std::string("  ") + std::string(option) + " "), std::string::npos)
        << option;
  }
  EXPECT_TRUE(usage.starts_with("用法: drovek-server-app [选项]\n"));
  EXPECT_TRUE(usage.ends_with("\n"));
}

}  // namespace
}  // namespace drovek
