/*
 * Builds the theme names and files of the application's icons and finds the files on disk. A
 * ThemeIcon from tray_icon or app_icon goes through find_icon, which gathers the search places
 * afresh and has locate_icon probe them. The FoundIcon that results can then go to notice_icon,
 * which chooses between name and path.
 */
#include "toolkit/theme_icon.h"

#include <cstdlib>
#include <optional>

#include "common/fs.h"
#include "platform/platform.h"

namespace drovek::toolkit {
namespace {

// An absolute directory of a colon-separated list; relative ones are
// ignored, as the base-directory rules say.
void append_dirs(std::vector<std::string>& out, std::string_view list) {
  // A trailing colon leaves an empty rest, which ends the loop without another entry.
  while (!list.empty()) {
    const size_t colon = list.find(':');
    const std::string_view dir = list.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') out.emplace_back(dir);
    list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
  }
}

std::optional<std::string> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return value;
}

}  // namespace

ThemeIcon tray_icon(std::string_view app_id) {
  // The name serves for both fields, so the file's stem is always the name panels ask for.
  const std::string name = std::string(app_id) + "-tray";
  return {name, "hicolor/scalable/apps/" + name + ".svg"};
}

ThemeIcon app_icon(std::string_view app_id) {
  // A bitmap, which every notification service can draw.
  return {std::string(app_id), "hicolor/128x128/apps/" + std::string(app_id) + ".png"};
}

FoundIcon locate_icon(const ThemeIcon& icon, const IconSearch& search) {
  const auto in = [&](const std::string& icons_dir) { return join_path(icons_dir, icon.file); };
  if (!search.exe_dir.empty()) {
    const std::string beside = join_path(search.exe_dir, "icons");
    if (is_regular_file(in(beside))) return {icon.name, beside, in(beside)};
  }
  // An empty theme_path marks a hit in the system's themes, yet the path is still filled in.
  // Directory order decides which file that is when several have the icon.
  for (const std::string& dir : search.data_dirs) {
    const std::string icons_dir = join_path(dir, "icons");
    if (is_regular_file(in(icons_dir))) return {icon.name, "", in(icons_dir)};
  }
  if (!search.exe_dir.empty()) {
    // Two steps up from the executable's directory: /opt/app/lib/server gives /opt/app, and so
    // /opt/app/share/icons.
    const std::string prefix_icons =
        join_path(parent_path(parent_path(search.exe_dir)), "share/icons");
    if (is_regular_file(in(prefix_icons))) return {icon.name, prefix_icons, in(prefix_icons)};
  }
  return {};
}

IconSearch icon_search() {
  IconSearch search;
  // Without a path exe_dir stays empty, and locate_icon skips both places that depend on it.
  if (const std::optional<std::string> exe = platform::current_exe_path()) {
    search.exe_dir = parent_path(*exe);
  }
  // The user's directory goes in first, so its icon is found ahead of one in the shared
  // directories.
  if (const std::optional<std::string> data_home = absolute_env("XDG_DATA_HOME")) {
    search.data_dirs.push_back(*data_home);
  } else if (const std::optional<std::string> home = absolute_env("HOME")) {
    search.data_dirs.push_back(join_path(*home, ".local/share"));
  }
  const char* data_dirs = std::getenv("XDG_DATA_DIRS");
  append_dirs(search.data_dirs, data_dirs != nullptr && data_dirs[0] != '\0'
                                    ? data_dirs
                                    : "/usr/local/share/:/usr/share/");
  return search;
}

FoundIcon find_icon(const ThemeIcon& icon) {
  return locate_icon(icon, icon_search());
}

// An icon in /usr/share/icons yields its name, one beside the executable its file. A FoundIcon
// with nothing in it also takes the name branch and so yields an empty string.
std::string notice_icon(const FoundIcon& found) {
  return found.theme_path.empty() ? found.name : found.path;
}

}  // namespace drovek::toolkit
