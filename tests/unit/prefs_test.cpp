/*
 * Checks how the close-to-tray choice is held in memory, read from prefs.json and written back to
 * it. The cell tests load a directory's file and read the value afterwards, the parser and
 * serializer tests work on plain strings, and the save tests compare the bytes on disk and the
 * exact text on stderr. File tests work in temporary directories of their own, while the effective
 * uid and the environment belong to the whole process and are changed only around the calls that
 * need it.
 */
#include "prefs/prefs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "build_config.h"
#include "common/fs.h"
#include "common/result.h"
#include "fs_fixture.h"
#include "hostile_files.h"
#include "platform/platform.h"
#include "prefs/config_dir.h"
#include "process_fixtures.h"
#include "stderr_capture.h"

namespace drovek {
namespace {

using test::ScopedEnv;
using test::TempDir;

TEST(PrefsCell, ReadsTrueUntilLoadedAndSwitchesLikeTheTrayMenu) {
  PrefsCell cell;
  EXPECT_TRUE(cell.read_close_to_tray());
  // The empty cell counts as true, so switching to true saves nothing.
  EXPECT_EQ(cell.switch_close_to_tray(true), std::nullopt);
  // A switch that changes the value returns the new value, the one to save, and a switch that
  // changes nothing returns nothing. So true to false gives false, the repeat gives nullopt, and
  // the way back gives true.
  EXPECT_EQ(cell.switch_close_to_tray(false), false);
  EXPECT_FALSE(cell.read_close_to_tray());
  EXPECT_EQ(cell.switch_close_to_tray(false), std::nullopt);
  EXPECT_EQ(cell.switch_close_to_tray(true), true);
  EXPECT_TRUE(cell.read_close_to_tray());
}

TEST(PrefsCell, LoadsTheFileOrTheDefault) {
  PrefsCell cell;
  TempDir dir;
  test::write_bytes(prefs_path(dir.path()), "{\"close_to_tray\": false}");
  // Every load replaces what the cell held. The first four alternate between false and the default
  // true, so a value left over from the load before would fail the next check.
  cell.load_prefs(dir.path());
  EXPECT_FALSE(cell.read_close_to_tray());

  test::write_bytes(prefs_path(dir.path()), "{\"close_to_tray\": \"false\"}");
  cell.load_prefs(dir.path());
  EXPECT_TRUE(cell.read_close_to_tray());

  test::write_bytes(prefs_path(dir.path()), "[false]");
  cell.load_prefs(dir.path());
  EXPECT_FALSE(cell.read_close_to_tray());
  cell.load_prefs(dir / "missing");
  EXPECT_TRUE(cell.read_close_to_tray());

  // Not UTF-8, though the JSON would say false.
  test::write_bytes(prefs_path(dir.path()), "{\"close_to_tray\": false, \"x\": \"\xFF\"}");
  cell.load_prefs(dir.path());
  EXPECT_TRUE(cell.read_close_to_tray());
}

// A prefs.json that cannot be read as a file loads the default, without
// holding up the setup that waits for it.
TEST(PrefsCell, LoadsTheDefaultFromAFifoOrAnOversizedFile) {
  PrefsCell cell;
  TempDir dir;
  {
    // A blocking open of a FIFO for reading waits for a writer, and none comes here, so the load
    // runs under a time limit with the FIFO's release at hand.
    test::Fifo fifo(prefs_path(dir.path()));
    const bool value = test::returns_in_time<bool>(
        [&cell, &dir] {
          cell.load_prefs(dir.path());
          return cell.read_close_to_tray();
        },
        [&fifo] { fifo.release(); });
    EXPECT_TRUE(value);
  }
  // The FIFO is still at the path after its scope ends. It has to go first, since opening that
  // name to write would reach the pipe and not make a regular file.
  ASSERT_EQ(::unlink(prefs_path(dir.path()).c_str()), 0);
  // The same JSON, which says false, is tried on both sides of the limit. One byte over gives the
  // default true and exactly the limit gives false, so it is the size that decides.
  test::write_sized_file(prefs_path(dir.path()), R"({"close_to_tray": false})", kReadFileLimit + 1);
  cell.load_prefs(dir.path());
  EXPECT_TRUE(cell.read_close_to_tray());
  test::write_sized_file(prefs_path(dir.path()), R"({"close_to_tray": false})", kReadFileLimit);
  cell.load_prefs(dir.path());
  EXPECT_FALSE(cell.read_close_to_tray());
}

// The optional keeps apart two outcomes that a plain bool would merge: a parsed false and a
// refused text.
struct ParseCase {
  std::string_view text;
  std::optional<bool> close_to_tray;  // nothing: a parse error
};

TEST(ParsePrefs, AcceptsTheObjectOrTheOneBooleanArray) {
  const ParseCase cases[] = {
      {R"({"close_to_tray": false, "other": [1, 2]})", false},
      {R"({"close_to_tray": true})", true},
      {" \t\r\n{\"close_to_tray\":false}\n\r\t ", false},
      {R"({"a": {"close_to_tray": 1}, "close_to_tray": false, "b": null})", false},
      {R"({"close\u005fto_tray": false})", false},
      {R"({"x": "\u00e9", "y": -1.5e3, "z": {"w": [true, {}]}, "close_to_tray": false})", false},
      {"[false]", false},
      {" [ true ] ", true},
      // Parse errors.
      {"", std::nullopt},
      {"  \n", std::nullopt},
      {R"({"close_to_tray": false, "close_to_tray": true})", std::nullopt},
      {R"({"close_to_tray": false, "close_to_tray": false})", std::nullopt},
      {R"({"close_to_tray": "false"})", std::nullopt},
      {R"({"close_to_tray": null})", std::nullopt},
      {R"({"close_to_tray": 0})", std::nullopt},
      {R"({"close_to_tray": [false]})", std::nullopt},
      {R"({"close_to_tray": {}})", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"other": true})", std::nullopt},
      {R"({"a": {"close_to_tray": false}})", std::nullopt},
      {"[]", std::nullopt},
      {"[false, true]", std::nullopt},
      {"[false, 1]", std::nullopt},
      {"[1]", std::nullopt},
      {"[[false]]", std::nullopt},
      {"false", std::nullopt},
      {"\"false\"", std::nullopt},
      {"null", std::nullopt},
      {R"({"close_to_tray": false} {})", std::nullopt},
      {R"({"close_to_tray": false} x)", std::nullopt},
      {R"({"close_to_tray": false,})", std::nullopt},
      {R"({"close_to_tray": false /* c */})", std::nullopt},
      // A byte-order mark and a form feed are not JSON white space.
      {"\xEF\xBB\xBF{\"close_to_tray\": false}", std::nullopt},
      {"\f{\"close_to_tray\": false}", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto prefs = parse_prefs(c.text);
    ASSERT_EQ(prefs.has_value(), c.close_to_tray.has_value()) << c.text;
    // The assertion above makes both sides present or both absent, so a parsed result means there
    // is an expected value to dereference.
    if (prefs) {
      EXPECT_EQ(prefs->close_to_tray, *c.close_to_tray) << c.text;
    }
  }
}

// An object whose "x" member holds `inner` nested arrays.
std::string nested(size_t inner) {
  // For example, nested(2) gives {"close_to_tray": false, "x": [[]]}, which is three levels deep
  // with the object.
  return R"({"close_to_tray": false, "x": )" + std::string(inner, '[') + std::string(inner, ']') +
         "}";
}

TEST(ParsePrefs, AcceptsNestingUpTo128Levels) {
  // The object itself is the first level.
  EXPECT_EQ(parse_prefs(nested(127)), Prefs{false});
  // 128 arrays inside the object make 129 levels, one too many. With 100000 the parser has to stop
  // at the limit, as one recursion for each bracket could exhaust the stack.
  EXPECT_EQ(parse_prefs(nested(128)), std::nullopt);
  EXPECT_EQ(parse_prefs(nested(100000)), std::nullopt);
}

// The literals pin the bytes themselves, because other tests here take their expected file content
// from serialize_prefs.
TEST(SerializePrefs, WritesThreeLinesWithoutAFinalLineFeed) {
  EXPECT_EQ(serialize_prefs(Prefs{true}), "{\n  \"close_to_tray\": true\n}");
  EXPECT_EQ(serialize_prefs(Prefs{false}), "{\n  \"close_to_tray\": false\n}");
}

TEST(SavePrefs, CreatesTheDirectoryAndReplacesTheFile) {
  TempDir tmp;
  const std::string dir = tmp / "a/b/config";
  std::string log = test::capture_stderr([&] { save_close_to_tray(dir, false); });
  EXPECT_EQ(test::read_bytes(dir + "/prefs.json"), "{\n  \"close_to_tray\": false\n}");

  // The old content is 106 bytes long and the new 27, so a write that did not cut the file would
  // leave blanks and the old array behind.
  test::write_bytes(dir + "/prefs.json", std::string(100, ' ') + "[true]");
  log += test::capture_stderr([&] { save_close_to_tray(dir, true); });
  EXPECT_EQ(test::read_bytes(dir + "/prefs.json"), "{\n  \"close_to_tray\": true\n}");
  EXPECT_EQ(log, "");
}

// A prefs.json that links to where the user keeps their settings (a folder
// of dotfiles, say), where there is no file yet.
TEST(SavePrefs, FollowsALinkToAFileNotThereYetOrSaysWhyNot) {
  TempDir tmp;
  const std::string dir = tmp / "config";
  ASSERT_EQ(::mkdir(dir.c_str(), 0777), 0);
  ASSERT_EQ(::mkdir((tmp / "dotfiles").c_str(), 0777), 0);
  const std::string path = prefs_path(dir);
  // A relative link is resolved from the directory that holds it, so from config this leads to
  // dotfiles beside it.
  ASSERT_EQ(::symlink("../dotfiles/prefs.json", path.c_str()), 0);
  EXPECT_EQ(test::capture_stderr([&] { save_close_to_tray(dir, false); }), "");
  EXPECT_EQ(test::read_bytes(tmp / "dotfiles/prefs.json"), serialize_prefs(Prefs{false}));

  // Where the link leads nowhere a file can be made.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_EQ(::symlink("../gone/prefs.json", path.c_str()), 0);
  EXPECT_EQ(test::capture_stderr([&] { save_close_to_tray(dir, true); }),
            "[drovek-server-app] 写 " + path + " 失败: No such file or directory (os error 2)\n");
  // The failed save leaves no temporary file next to the link.
  EXPECT_EQ(test::names_in(dir), std::vector<std::string>{"prefs.json"});
  struct stat st;
  // lstat looks at the link itself, where stat would follow it and fail, the target being absent.
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
}

TEST(SavePrefs, LogsAFailedWrite) {
  TempDir tmp;
  // A directory where the file belongs.
  ASSERT_EQ(::mkdir((tmp / "prefs.json").c_str(), 0777), 0);
  EXPECT_EQ(
      test::capture_stderr([&] { save_close_to_tray(tmp.path(), false); }),
      "[drovek-server-app] 写 " + tmp.path() + "/prefs.json 失败: Is a directory (os error 21)\n");

  // A file where the directory belongs: creating it fails quietly, the write reports.
  test::write_bytes(tmp / "file", "");
  EXPECT_EQ(test::capture_stderr([&] { save_close_to_tray(tmp / "file/config", true); }),
            "[drovek-server-app] 写 " + tmp.path() +
                "/file/config/prefs.json 失败: Not a directory (os error 20)\n");

  // Undecodable bytes of the path show as U+FFFD.
  ASSERT_EQ(::mkdir((tmp / "\xFF").c_str(), 0777), 0);
  ASSERT_EQ(::mkdir((tmp / "\xFF/prefs.json").c_str(), 0777), 0);
  // The error also shows that the save used the raw byte: a path with U+FFFD would name another
  // directory, where nothing stands in the way of the file.
  EXPECT_EQ(test::capture_stderr([&] { save_close_to_tray(tmp / "\xFF", true); }),
            "[drovek-server-app] 写 " + tmp.path() +
                "/\xEF\xBF\xBD/prefs.json 失败: Is a directory (os error 21)\n");
}

// Another writer keeps the disk full: every save fails and says so, and the
// choice saved last stays in the file, whole.
TEST(SavePrefs, KeepsTheSavedChoiceWhileAnotherWriterFillsTheDisk) {
  TempDir tmp;
  test::SmallFileSystem disk(tmp.path());
  if (!disk.mounted()) GTEST_SKIP() << disk.skip_reason();
  save_close_to_tray(tmp.path(), false);
  const std::string saved = serialize_prefs(Prefs{false});
  // The first save comes before this, as it needs room for the file that every later read is
  // compared with.
  disk.fill();
  std::atomic<bool> filling{true};
  // Takes any block that comes free at once.
  std::thread filler([&] {
    // There is no O_CREAT, so the filler file has to exist already, and O_APPEND makes each write
    // ask for more room. Writes that fail on the full disk are simply tried again.
    const int fd = ::open((tmp / "filler").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    const std::string zeros(4096, '\0');
    while (filling) (void)::write(fd, zeros.data(), zeros.size());
    ::close(fd);
  });
  const std::string path = prefs_path(tmp.path());
  const std::string failure =
      "[drovek-server-app] 写 " + path + " 失败: " + OsError{ENOSPC}.text() + "\n";
  for (int i = 0; i < 50; ++i) {
    // Even rounds try to save true, which differs from the false on disk, so a write that slipped
    // through would show. An emptied or cut file would show in any round.
    EXPECT_EQ(test::capture_stderr([&] { save_close_to_tray(tmp.path(), i % 2 == 0); }), failure);
    ASSERT_EQ(test::read_bytes(path), saved) << "after save " << i;
  }
  // The thread loops until the flag is cleared, so this has to come before the join.
  filling = false;
  filler.join();
  // Fifty failed saves leave no temporary file behind.
  EXPECT_EQ(test::names_in(tmp.path()), (std::vector<std::string>{"filler", "prefs.json"}));
}

TEST(SavePrefs, LogsAFifoWithoutWaitingForAReader) {
  TempDir tmp;
  test::Fifo fifo(prefs_path(tmp.path()));
  // Opening a FIFO to write waits for a reader unless O_NONBLOCK is given, and then it fails at
  // once with ENXIO, the error expected below.
  const std::string log = test::returns_in_time<std::string>(
      [&tmp] { return test::capture_stderr([&] { save_close_to_tray(tmp.path(), false); }); },
      // A reader comes and stays, so that the write cannot raise SIGPIPE.
      [&fifo] { ::open(fifo.path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); });
  // ENXIO, which the systems word differently.
  EXPECT_EQ(log,
            "[drovek-server-app] 写 " + fifo.path() + " 失败: " + OsError{ENXIO}.text() + "\n");
  // Renaming a finished file over the path would have replaced the FIFO.
  EXPECT_TRUE(fifo.still_a_fifo());
}

TEST(SavePrefs, LogsAReadOnlyDirectory) {
  TempDir tmp;
  // A save running as nobody must be able to pass through this directory, or the "Permission
  // denied" could come from here and not from the read-only one below.
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  const std::string dir = tmp / "config";
  ASSERT_EQ(::mkdir(dir.c_str(), 0555), 0);
  // Permissions do not stop root, so the save runs as nobody then, for the
  // whole process while it lasts.
  const bool as_root = ::geteuid() == 0;
  if (as_root) {
    // seteuid leaves the saved uid alone, which allows the return to 0 below. setuid would give up
    // root for good.
    ASSERT_EQ(::seteuid(65534), 0);
  }
  const std::string log = test::capture_stderr([&] { save_close_to_tray(dir, false); });
  // Root comes back before the chmod below, which only the owner or root may do.
  if (as_root) {
    ASSERT_EQ(::seteuid(0), 0);
  }
  ::chmod(dir.c_str(), 0755);
  EXPECT_EQ(
      log, "[drovek-server-app] 写 " + dir + "/prefs.json 失败: Permission denied (os error 13)\n");
}

#ifdef __APPLE__
// The part before Library depends on the user, so only the end of the base is fixed and the rest
// is built from it.
TEST(AppConfigDir, IsTheBundleIdInTheUsersApplicationSupport) {
  const std::optional<std::string> base = platform::user_config_dir();
  ASSERT_TRUE(base);
  EXPECT_TRUE(base->ends_with("/Library/Application Support")) << *base;
  EXPECT_EQ(app_config_dir(), *base + "/" + build::kBundleId);
  EXPECT_EQ(prefs_path(app_config_dir()), *base + "/" + build::kBundleId + "/prefs.json");
}
#else
TEST(AppConfigDir, JoinsTheUserDirectoryWithTheBundleId) {
  const std::string id = build::kBundleId;
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "/xdg/config");
    ScopedEnv home("HOME", "/home/user");
    EXPECT_EQ(app_config_dir(), "/xdg/config/" + id);
    EXPECT_EQ(prefs_path(app_config_dir()), "/xdg/config/" + id + "/prefs.json");
  }
  {
    // A relative XDG_CONFIG_HOME counts as unset, so .config under HOME is used.
    ScopedEnv xdg("XDG_CONFIG_HOME", "relative");
    ScopedEnv home("HOME", "/home/user");
    EXPECT_EQ(app_config_dir(), "/home/user/.config/" + id);
  }
  {
    // With neither variable set, the result is the working directory itself, without the bundle
    // id.
    ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    EXPECT_EQ(app_config_dir(), ".");
    EXPECT_EQ(prefs_path(app_config_dir()), "./prefs.json");
  }
}
#endif

}  // namespace
}  // namespace drovek
