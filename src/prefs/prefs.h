// The user's one preference, close_to_tray, kept in prefs.json.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace drovek {

struct Prefs {
  bool close_to_tray = true;
  bool operator==(const Prefs&) const = default;
};

// Path of prefs.json inside the configuration directory.
std::string prefs_path(std::string_view config_dir);

// Parses the text of prefs.json; nothing when it is not an accepted form.
std::optional<Prefs> parse_prefs(std::string_view text);

// The exact pretty form written to prefs.json (no final line feed).
std::string serialize_prefs(const Prefs& prefs);

// The preferences cell: the loaded close_to_tray, or nothing until loaded.
// Any thread; its lock ("prefs mutex") is held for one read or store of the
// cell and never across other work.
class PrefsCell {
 public:
  // Reads prefs.json (the default on any failure) into the cell.
  void load_prefs(std::string_view config_dir);

  // The current value; true while nothing has been loaded.
  bool read_close_to_tray() const;

  // Switches the preference the way the tray menu does. Returns the value to
  // save, or nothing when the cell already held it.
  std::optional<bool> switch_close_to_tray(bool new_value);

 private:
  mutable std::mutex mutex_;
  std::optional<bool> value_;
};

// Writes the preference to prefs.json; logs its own failures.
void save_close_to_tray(std::string_view config_dir, bool value);

}  // namespace drovek
