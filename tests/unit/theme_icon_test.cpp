#include "toolkit/theme_icon.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/fs.h"
#include "fs_fixture.h"

namespace drovek::toolkit {
namespace {

using test::TempDir;

constexpr const char* kAppId = "dev.drovek.server-app";

// The icon's file under the icons directory `icons_dir`.
void put_icon(const ThemeIcon& icon, const std::string& icons_dir) {
  const std::string file = join_path(icons_dir, icon.file);
  ASSERT_TRUE(create_dir_all(parent_path(file)).ok());
  test::write_bytes(file, "icon\n");
}

TEST(ThemeIcon, TheTrayIconIsScalableAndTheApplicationIconABitmap) {
  const ThemeIcon tray = tray_icon(kAppId);
  EXPECT_EQ(tray.name, "dev.drovek.server-app-tray");
  EXPECT_EQ(tray.file, "hicolor/scalable/apps/dev.drovek.server-app-tray.svg");
  const ThemeIcon app = app_icon(kAppId);
  EXPECT_EQ(app.name, kAppId);
  EXPECT_EQ(app.file, "hicolor/128x128/apps/dev.drovek.server-app.png");
}

TEST(ThemeIcon, IsLookedForBesideTheExecutableThenInTheSystemThenUnderThePrefix) {
  enum class Place { None, Beside, System, Prefix };
  const struct {
    const char* name;
    bool beside, in_system, under_prefix;
    Place found;
  } cases[] = {
      {"a build tree", true, false, false, Place::Beside},
      {"a build tree on a system that has the icon", true, true, false, Place::Beside},
      {"installed", false, true, true, Place::System},
      {"an unpacked archive", false, false, true, Place::Prefix},
      {"nowhere", false, false, false, Place::None},
  };
  for (const ThemeIcon& icon : {tray_icon(kAppId), app_icon(kAppId)}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(icon.name + ", " + c.name);
      TempDir root;
      const std::string exe_dir = root / "prefix/lib/app";
      const std::string beside = exe_dir + "/icons";
      const std::string system = root / "share/icons";
      const std::string prefix = root / "prefix/share/icons";
      ASSERT_TRUE(create_dir_all(exe_dir).ok());
      if (c.beside) put_icon(icon, beside);
      if (c.in_system) put_icon(icon, system);
      if (c.under_prefix) put_icon(icon, prefix);

      const FoundIcon found = locate_icon(icon, {exe_dir, {root / "home-data", root / "share"}});
      const std::string icons_dir = c.found == Place::Beside   ? beside
                                    : c.found == Place::System ? system
                                    : c.found == Place::Prefix ? prefix
                                                               : "";
      EXPECT_EQ(found.name, c.found == Place::None ? "" : icon.name);
      EXPECT_EQ(found.theme_path, c.found == Place::System ? "" : icons_dir);
      EXPECT_EQ(found.path, icons_dir.empty() ? "" : icons_dir + "/" + icon.file);
      // A notice names an icon of the system's themes, and the file of any other.
      EXPECT_EQ(notice_icon(found), c.found == Place::System ? icon.name : found.path);
    }
  }
}

TEST(ThemeIcon, WantsAFileNotADirectoryOfItsName) {
  TempDir root;
  const ThemeIcon icon = tray_icon(kAppId);
  ASSERT_TRUE(create_dir_all(root / "icons/" + icon.file).ok());
  const FoundIcon found = locate_icon(icon, {root.path(), {}});
  EXPECT_EQ(found.name, "");
  EXPECT_EQ(notice_icon(found), "");
}

TEST(ThemeIcon, SearchesTheDataDirectoriesOfTheEnvironment) {
  const struct {
    const char* name;
    std::optional<std::string> data_home, data_dirs;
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
