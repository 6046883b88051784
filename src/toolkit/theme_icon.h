// The application's icons in the hicolor icon theme, and where they are: in
// the theme-shaped folder icons/ beside the executable in a build tree, in
// the system's icon themes once installed, or under the prefix an unpacked
// archive has.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace drovek::toolkit {

// The places looked in: the executable's directory and the directories
// whose icons/ the desktop's icon themes read ($XDG_DATA_HOME, then
// $XDG_DATA_DIRS).
struct IconSearch {
  std::string exe_dir;
  std::vector<std::string> data_dirs;
};

// An icon by its name, and its file in an icons directory.
struct ThemeIcon {
  std::string name;
  std::string file;  // "hicolor/{folder}/{name}.{png or svg}"
};

// Where an icon is: its name, the icons directory that holds it when the
// system's themes do not (empty when they do) and its file. All empty when
// the icon is nowhere.
struct FoundIcon {
  std::string name;
  std::string theme_path;
  std::string path;
};

// The tray icon that panels draw as it is, scalable: "{app_id}-tray".
ThemeIcon tray_icon(std::string_view app_id);

// The application icon, named `app_id`, at the size notices show.
ThemeIcon app_icon(std::string_view app_id);

// The first of: icons/ beside the executable, the system's themes, the
// themes of the prefix the executable is installed in
// (PREFIX/lib/NAME/executable, PREFIX/share/icons).
FoundIcon locate_icon(const ThemeIcon& icon, const IconSearch& search);

// The search of the running executable, in this environment.
IconSearch icon_search();

// `icon`, looked up now.
FoundIcon find_icon(const ThemeIcon& icon);

// How a notice names the icon, so that the notification service finds it:
// by its name where the system's themes have it, else by its file's
// absolute path; empty when it is nowhere.
std::string notice_icon(const FoundIcon& found);

}  // namespace drovek::toolkit
