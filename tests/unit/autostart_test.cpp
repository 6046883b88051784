/*
 * Tests starting the program at login: which program paths are accepted, the text of the Linux
 * desktop entry and of the macOS launch agent, and the switching on and off on disk. The text
 * tests compare fixed input with the full output, or pick single keys out of it with lines_of and
 * value_of. The tests on disk use a fixture that points HOME and XDG_CONFIG_HOME into a temporary
 * directory. These, and the comparison with the installed entry, are built only where the platform
 * is not Apple's.
 */
#include "cli/autostart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fs_fixture.h"
#include "platform/platform.h"

#ifndef __APPLE__
#include "cli/desktop_entry_linux.h"
#endif

namespace drovek {
namespace {

using test::ScopedEnv;
using test::TempDir;

// Cuts at each newline and drops it. The loop ends once the text is used up, so "a\nb\n" and
// "a\nb" both give {"a", "b"}, while an empty line in the middle is kept as "".
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    // Without a last newline end is npos, and npos + 1 would wrap to 0: nothing would be removed
    // and the loop would never end.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

// The value of the entry's one line that starts with `key` and "=".
std::optional<std::string> value_of(std::string_view entry, std::string_view key) {
  std::optional<std::string> found;
  for (const std::string& line : lines_of(entry)) {
    // The "=" belongs to the prefix, so that a key does not match a longer one that begins the
    // same way. A second match fails the test but does not stop it, and the later value is
    // returned.
    if (line.starts_with(std::string(key) + "=")) {
      EXPECT_FALSE(found) << "two lines of " << key;
      found = line.substr(key.size() + 1);
    }
  }
  return found;
}

// The path must be absolute, valid UTF-8 and free of control characters, DEL included. Spaces,
// quotes, $, backslash and % are accepted, because the entry can escape them.
TEST(AutostartProgram, FitsWhenAnAbsoluteUtf8PathWithoutControlCharacters) {
  const struct {
    std::string_view program;
    bool fits;
  } cases[] = {
      {"/usr/lib/drovek-server-app/drovek-server-app", true},
      {"/home/张三/drovek server/bin/drovek-server-app", true},
      {"/opt/a\"b$c`d\\e%f", true},
      {"drovek-server-app", false},
      {"./drovek-server-app", false},
      {"", false},
      {"/opt/line\nbreak", false},
      {"/opt/tab\there", false},
      {"/opt/del\x7f", false},
      {"/opt/\xff\xfe", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_autostart_program(c.program).ok(), c.fits) << c.program;
  }
  // The byte 0xFF cannot stand in a UTF-8 message, so U+FFFD takes its place there.
  EXPECT_EQ(check_autostart_program("/opt/\xff").message(),
            "无法为 /opt/\uFFFD 写自动启动项: 路径不是 UTF-8 的绝对路径,或含有控制字符");
}

// Exec stands between other keys, so a result that appended the new lines at the end, or lost the
// Icon line after it, would not match.
constexpr std::string_view kEntry =
    "[Desktop Entry]\n"
    "Type=Application\n"
    "Name=drovek server\n"
    "Exec=drovek-server-app\n"
    "Icon=dev.drovek.server-app\n";

TEST(AutostartDesktopEntry, PutsTheProgramHiddenInThePlaceOfExecAndKeepsTheRest) {
  EXPECT_EQ(autostart_desktop_entry(kEntry, "/usr/lib/drovek-server-app/drovek-server-app"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=drovek server\n"
            "Exec=/usr/lib/drovek-server-app/drovek-server-app --hidden\n"
            "TryExec=/usr/lib/drovek-server-app/drovek-server-app\n"
            "X-GNOME-Autostart-enabled=true\n"
            "Icon=dev.drovek.server-app\n");
}

// Exec is escaped in two layers: $ becomes \$ for the quoted argument and then \\$ for the string
// value, and one backslash becomes two and then four. TryExec is a plain string value, so it gets
// the second layer only: no quotes, a single % and two backslashes for one. A % alone brings no
// quotes; a space does.
TEST(AutostartDesktopEntry, QuotesAndEscapesThePathAsTheDesktopEntryFormatAsks) {
  const struct {
    std::string_view program;
    std::string_view exec;
    std::string_view try_exec;
  } cases[] = {
      {"/opt/drovek/app", "/opt/drovek/app --hidden", "/opt/drovek/app"},
      {"/home/张三/app", "/home/张三/app --hidden", "/home/张三/app"},
      {"/home/a b/app", R"("/home/a b/app" --hidden)", "/home/a b/app"},
      {"/opt/it's/app", R"("/opt/it's/app" --hidden)", "/opt/it's/app"},
      {"/opt/(1)/a;b&c|d<e>f~g*h?i#j", R"("/opt/(1)/a;b&c|d<e>f~g*h?i#j" --hidden)",
       "/opt/(1)/a;b&c|d<e>f~g*h?i#j"},
      // Inside the quotes ", `, $ and \ are escaped with a backslash, and then
      // every backslash is escaped once more, as in any string value.
      {R"(/tmp/$x`y"z\w)", R"("/tmp/\\$x\\`y\\"z\\\\w" --hidden)", R"(/tmp/$x`y"z\\w)"},
      // A percent sign would begin a field code.
      {"/opt/100%/app", "/opt/100%%/app --hidden", "/opt/100%/app"},
      {"/opt/50% off/app", R"("/opt/50%% off/app" --hidden)", "/opt/50% off/app"},
  };
  for (const auto& c : cases) {
    const std::string entry = autostart_desktop_entry(kEntry, c.program);
    // The result is an optional, so a missing key compares unequal and fails here instead of being
    // read.
    EXPECT_EQ(value_of(entry, "Exec"), c.exec) << c.program;
    EXPECT_EQ(value_of(entry, "TryExec"), c.try_exec) << c.program;
  }
}

#ifndef __APPLE__
TEST(AutostartDesktopEntry, IsMadeFromTheInstalledDesktopEntry) {
  const std::string program = "/usr/lib/drovek-server-app/drovek-server-app";
  const std::string entry = autostart_entry_text(program);
  EXPECT_EQ(value_of(entry, "Exec"), program + " --hidden");
  EXPECT_EQ(value_of(entry, "X-GNOME-Autostart-enabled"), "true");
  // Every other line of the desktop entry, in its order.
  std::vector<std::string> kept;
  for (const std::string& line : lines_of(entry)) {
    if (!line.starts_with("Exec=") && !line.starts_with("TryExec=") &&
        !line.starts_with("X-GNOME-Autostart-enabled=")) {
      kept.push_back(line);
    }
  }
  std::vector<std::string> installed = lines_of(kDesktopEntry);
  // Only Exec is taken out of the installed entry. Had it a TryExec or X-GNOME-Autostart-enabled
  // line of its own, that would stay here but not in kept, and the comparison would fail.
  std::erase_if(installed, [](const std::string& line) { return line.starts_with("Exec="); });
  EXPECT_EQ(kept, installed);
  // at() throws on an empty list, where [0] would be undefined.
  EXPECT_EQ(kept.at(0), "[Desktop Entry]");
}
#endif

// The path is one element of the ProgramArguments array, so its space needs neither quotes nor a
// backslash, unlike in the Exec line.
TEST(LaunchAgentPlist, RunsTheProgramHiddenAtLoad) {
  EXPECT_EQ(
      launch_agent_plist("dev.drovek.server-app",
                         "/Applications/drovek server.app/Contents/MacOS/drovek-server-app"),
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n"
      "\t<key>Label</key>\n"
      "\t<string>dev.drovek.server-app</string>\n"
      "\t<key>ProgramArguments</key>\n"
      "\t<array>\n"
      "\t\t<string>/Applications/drovek server.app/Contents/MacOS/drovek-server-app</string>\n"
      "\t\t<string>--hidden</string>\n"
      "\t</array>\n"
      "\t<key>RunAtLoad</key>\n"
      "\t<true/>\n"
      "</dict>\n"
      "</plist>\n");
  // The path is XML text here: & becomes &amp; and the angle brackets become &lt; and &gt;, or the
  // plist would not parse.
  const std::string escaped = launch_agent_plist("dev.drovek.server-app", "/Apps/R&D <new>/app");
  EXPECT_NE(escaped.find("\t\t<string>/Apps/R&amp;D &lt;new&gt;/app</string>\n"),
            std::string::npos);
}

#ifndef __APPLE__
// The directories of a fresh home, without a session of any kind.
class AutostartFiles : public ::testing::Test {
 protected:
  // The test's own executable: the program that turns autostart on.
  static std::string exec_line() {
    // The path is joined as it is, without quotes or escapes, so the comparison presumes that the
    // test runs from a path that needs none.
    const Result<std::string, OsError> program = platform::resolved_exe_path();
    EXPECT_TRUE(program.ok());
    return program.ok() ? program.value() + " --hidden" : "";
  }

  // Members are initialised in the order of declaration, and the three below are built from this
  // path, so it has to come first.
  TempDir dir;
  ScopedEnv home{"HOME", dir / "home"};
  ScopedEnv config_home{"XDG_CONFIG_HOME", dir / "config"};
  const std::string entry = dir / "config/autostart/dev.drovek.server-app.desktop";
};

TEST_F(AutostartFiles, OnWritesTheEntryWholeForThisProgramAndOffRemovesIt) {
  // The first round writes where no entry is, the second over the one from the first.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(turn_autostart_on().ok());
    const std::optional<std::string> written = test::read_bytes(entry);
    // The value is dereferenced below, so its absence has to end the test.
    ASSERT_TRUE(written);
    EXPECT_EQ(value_of(*written, "Exec"), exec_line());
    // Replaced, with nothing left beside it.
    EXPECT_EQ(test::names_in(dir / "config/autostart"),
              (std::vector<std::string>{"dev.drovek.server-app.desktop"}));
  }
  ASSERT_TRUE(turn_autostart_off().ok());
  EXPECT_FALSE(test::read_bytes(entry));
  // Off asks for a state, not for a removal: with the entry already gone it succeeds.
  EXPECT_TRUE(turn_autostart_off().ok()) << "an entry that is not there";
}

// An absolute XDG_CONFIG_HOME wins. Unset or relative, it gives way to .config below HOME, and
// without either there is no place for the entry, so both on and off fail with the same message.
TEST_F(AutostartFiles, FollowsTheConfigurationDirectoryRule) {
  const struct {
    std::optional<std::string> config_home;
    std::optional<std::string> home;
    std::optional<std::string> entry;
  } cases[] = {
      {dir / "config", dir / "home", dir / "config/autostart/dev.drovek.server-app.desktop"},
      {std::nullopt, dir / "home", dir / "home/.config/autostart/dev.drovek.server-app.desktop"},
      {"relative", dir / "home", dir / "home/.config/autostart/dev.drovek.server-app.desktop"},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // These cover the fixture's two variables for one round; nullopt stands for a variable that is
    // not set.
    ScopedEnv config_env("XDG_CONFIG_HOME", c.config_home);
    ScopedEnv home_env("HOME", c.home);
    const Result<void> on = turn_autostart_on();
    EXPECT_EQ(on.ok(), c.entry.has_value()) << c.config_home.value_or("(unset)");
    if (!c.entry) {
      EXPECT_EQ(on.message(), "无法确定自动启动项的位置: 没有设置 HOME");
      EXPECT_EQ(turn_autostart_off().message(), "无法确定自动启动项的位置: 没有设置 HOME");
      // Without a path there is no file to look for.
      continue;
    }
    EXPECT_TRUE(test::read_bytes(*c.entry)) << *c.entry;
    EXPECT_TRUE(turn_autostart_off().ok());
    EXPECT_FALSE(test::read_bytes(*c.entry)) << *c.entry;
  }
}

TEST_F(AutostartFiles, SaysWhatItCouldNotDo) {
  // A directory where the entry would be.
  ASSERT_EQ(::mkdir((dir / "config").c_str(), 0700), 0);
  // mkdir makes one level at a time, so the parent has to exist before this call.
  ASSERT_EQ(::mkdir((dir / "config/autostart").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(entry.c_str(), 0700), 0);
  EXPECT_EQ(turn_autostart_on().message(), "无法写入 " + entry + ": Is a directory (os error 21)");
  EXPECT_EQ(turn_autostart_off().message(), "无法删除 " + entry + ": Is a directory (os error 21)");
  // A file where its directory would be: nothing to remove, nowhere to write.
  ScopedEnv file_home("XDG_CONFIG_HOME", dir / "file");
  test::write_bytes(dir / "file", "");
  // "/" binds tighter than "+", so the path is joined first and then put into the message.
  EXPECT_EQ(turn_autostart_on().message(),
            "无法创建目录 " + dir / "file/autostart" + ": Not a directory (os error 20)");
  EXPECT_TRUE(turn_autostart_off().ok());
}
#endif

}  // namespace
}  // namespace drovek
