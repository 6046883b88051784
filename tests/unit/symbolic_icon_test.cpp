/*
 * Checks how the tray icon's name is derived and where its file is looked for. The cases build
 * small icon trees in temporary directories and pass the executable's directory and the data
 * directories in explicitly, so the icons installed on the machine play no part. The last test
 * covers how those data directories are read from the environment.
 */
#include "toolkit/symbolic_icon.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/fs.h"
#include "fs_fixture.h"

namespace drovek::toolkit {
namespace {

using test::TempDir;

constexpr const char* kName = "dev.drovek.server-app-symbolic";

// The icon in the hicolor theme under `icons_dir`.
void put_icon(const std::string& icons_dir) {
  const std::string apps = icons_dir + "/hicolor/symbolic/apps";
  // A failed assertion returns from this helper only; the calling test goes on and then fails on
  // its own expectations.
  ASSERT_TRUE(create_dir_all(apps).ok());
  test::write_bytes(apps + "/" + kName + ".svg", "<svg/>\n");
}

TEST(SymbolicIcon, IsNamedAfterTheApplication) {
  EXPECT_EQ(symbolic_icon_name("dev.drovek.server-app"), kName);
}

TEST(SymbolicIcon, IsLookedForBesideTheExecutableThenInTheSystemThenUnderThePrefix) {
  enum class Path { None, Beside, Prefix };
  const struct {
    const char* name;
    bool beside, in_system, under_prefix;
    bool found;
    // Stays empty when a data directory supplied the icon: the name is then enough, and only the
    // other two places need a path.
    Path theme_path;
  } cases[] = {
      {"a build tree", true, false, false, true, Path::Beside},
      {"a build tree on a system that has the icon", true, true, false, true, Path::Beside},
      {"installed", false, true, true, true, Path::None},
      {"an unpacked archive", false, false, true, true, Path::Prefix},
      {"nowhere", false, false, false, false, Path::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new root for each case, so an icon placed for one cannot be found by the next.
    TempDir root;
    const std::string exe_dir = root / "prefix/lib/app";
    ASSERT_TRUE(create_dir_all(exe_dir).ok());
    if (c.beside) put_icon(exe_dir + "/icons");
    if (c.in_system) put_icon(root / "share/icons");
    if (c.under_prefix) put_icon(root / "prefix/share/icons");

    // The first data directory is never created, so the installed case also shows that a missing
    // one is passed over.
    const SymbolicIcon found =
        locate_symbolic_icon(kName, {exe_dir, {root / "home-data", root / "share"}});
    EXPECT_EQ(found.name, c.found ? kName : "");
    // The path is compared as text, with its dots unresolved: from prefix/lib/app, two levels up
    // lead to prefix/share/icons.
    const std::string expected_path = c.theme_path == Path::Beside ? exe_dir + "/icons"
                                      : c.theme_path == Path::Prefix
                                          ? exe_dir + "/../../share/icons"
                                          : "";
    EXPECT_EQ(found.theme_path, expected_path);
  }
}

TEST(SymbolicIcon, WantsAFileNotADirectoryOfItsName) {
  TempDir root;
  // Creates a directory where the icon file would be, so a check for mere existence would wrongly
  // accept it.
  ASSERT_TRUE(create_dir_all(root / "icons/hicolor/symbolic/apps/" + kName + ".svg").ok());
  EXPECT_EQ(locate_symbolic_icon(kName, {root.path(), {}}).name, "");
}

TEST(SymbolicIcon, SearchesTheDataDirectoriesOfTheEnvironment) {
  const struct {
    const char* name;
    std::optional<std::string> data_home, data_dirs;
    // An empty variable counts as unset, and entries that are not absolute are dropped: "a:/b::"
    // leaves only "/b".
    std::vector<std::string> expected;
  } cases[] = {
      {"defaults",
       std::nullopt,
       std::nullopt,
       {"/home/u/.local/share", "/usr/local/share/", "/usr/share/"}},
      {"set", "/data", "/a:/b", {"/data", "/a", "/b"}},
      {"relative entries ignored", "data", "a:/b::", {"/home/u/.local/share", "/b"}},
      {"empty list", "", "", {"/home/u/.local/share", "/usr/local/share/", "/usr/share/"}},
  };
  // Fixed because the fallback for the data home is built from it.
  test::ScopedEnv home("HOME", "/home/u");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedEnv data_home("XDG_DATA_HOME", c.data_home);
    test::ScopedEnv data_dirs("XDG_DATA_DIRS", c.data_dirs);
    EXPECT_EQ(icon_search().data_dirs, c.expected);
  }
}

}  // namespace
}  // namespace drovek::toolkit
