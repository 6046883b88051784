// Where the tray's symbolic icon is, for panels that draw icons by name in
// their own colours: beside the executable in a build tree, in the system's
// icon themes once installed, or under the prefix an unpacked archive has.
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

// The icon's name and the theme directory that holds it, when the system's
// themes do not (empty when they do). Both empty when the icon is nowhere, so
// that panels draw the pixmap instead of a missing icon.
struct SymbolicIcon {
  std::string name;
  std::string theme_path;
};

// The icon's name for the application `app_id`: "{app_id}-symbolic".
std::string symbolic_icon_name(std::string_view app_id);

// The first of: the theme-shaped folder icons/ beside the executable, the
// system's themes, the themes of the prefix the executable is installed in
// (PREFIX/lib/NAME/executable, PREFIX/share/icons).
SymbolicIcon locate_symbolic_icon(std::string_view name, const IconSearch& search);

// The search of the running executable, in this environment.
IconSearch icon_search();

// The symbolic icon of `app_id`, looked up now.
SymbolicIcon symbolic_icon(std::string_view app_id);

}  // namespace drovek::toolkit
