/*
 * Finds an application's symbolic icon by probing for its SVG file in a fixed order of places.
 * icon_search collects those places from the executable's path and the environment, and
 * locate_symbolic_icon tests them and stops at the first hit. Nothing is cached, so each lookup
 * sees the environment and the files as they are then.
 */
#include "toolkit/symbolic_icon.h"

#include <cstdlib>
#include <optional>

#include "common/fs.h"
#include "platform/platform.h"

namespace drovek::toolkit {
namespace {

// Where a hicolor theme keeps symbolic application icons.
std::string icon_in_theme(std::string_view icons_dir, std::string_view name) {
  return join_path(icons_dir, "hicolor/symbolic/apps/" + std::string(name) + ".svg");
}

// An absolute directory of a colon-separated list; relative ones are
// ignored, as the base-directory rules say.
void append_dirs(std::vector<std::string>& out, std::string_view list) {
  // Each turn takes the text up to the next colon: "/a::b:/c" gives /a and /c, the empty and the
  // relative entry being dropped.
  while (!list.empty()) {
    const size_t colon = list.find(':');
    const std::string_view dir = list.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') out.emplace_back(dir);
    list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
  }
}

// Unset, empty and relative values all count as absent.
std::optional<std::string> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return value;
}

}  // namespace

std::string symbolic_icon_name(std::string_view app_id) {
  return std::string(app_id) + "-symbolic";
}

SymbolicIcon locate_symbolic_icon(std::string_view name, const IconSearch& search) {
  const std::string beside = join_path(search.exe_dir, "icons");
  // An empty exe_dir means the executable's path is unknown; `beside` is then not used.
  if (!search.exe_dir.empty() && is_regular_file(icon_in_theme(beside, name))) {
    return {std::string(name), beside};
  }
  // The result is the same whichever directory has the file, since panels search these by name.
  for (const std::string& dir : search.data_dirs) {
    if (is_regular_file(icon_in_theme(join_path(dir, "icons"), name)))
      return {std::string(name), ""};
  }
  if (!search.exe_dir.empty()) {
    // For /opt/app/lib/server this leads to /opt/app/share/icons.
    const std::string prefix_icons = join_path(search.exe_dir, "../../share/icons");
    if (is_regular_file(icon_in_theme(prefix_icons, name)))
      return {std::string(name), prefix_icons};
  }
  return {};
}

IconSearch icon_search() {
  IconSearch search;
  if (const std::optional<std::string> exe = platform::current_exe_path()) {
    search.exe_dir = parent_path(*exe);
  }
  // A relative XDG_DATA_HOME falls back to HOME like an unset one; with neither, no user directory
  // is searched.
  if (const std::optional<std::string> data_home = absolute_env("XDG_DATA_HOME")) {
    search.data_dirs.push_back(*data_home);
  } else if (const std::optional<std::string> home = absolute_env("HOME")) {
    search.data_dirs.push_back(join_path(*home, ".local/share"));
  }
  const char* data_dirs = std::getenv("XDG_DATA_DIRS");
  // The defaults replace only an unset or empty variable. A list of nothing but relative entries
  // adds no directory.
  append_dirs(search.data_dirs, data_dirs != nullptr && data_dirs[0] != '\0'
                                    ? data_dirs
                                    : "/usr/local/share/:/usr/share/");
  return search;
}

SymbolicIcon symbolic_icon(std::string_view app_id) {
  return locate_symbolic_icon(symbolic_icon_name(app_id), icon_search());
}

}  // namespace drovek::toolkit
