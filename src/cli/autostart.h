// Starting at login, hidden in the tray, for this user: an XDG autostart
// entry on Linux, a launch agent on macOS. Either names the program that
// turned it on by its absolute path, followed by --hidden, so it points at
// that installation and outlives it: removing the program leaves the file.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace drovek {

// Writes the entry whole (a new file, then renamed into place), making its
// directory if need be; an entry already there is replaced.
Result<void> turn_autostart_on();

// Removes the entry; an entry that is not there is no error.
Result<void> turn_autostart_off();

// Where this system looks for the entry of this user: defined per system.
Result<std::string> autostart_entry_path();

// The entry that starts `program` (absolute, as checked by
// check_autostart_program) hidden: defined per system.
std::string autostart_entry_text(std::string_view program);

// Whether `program` can be named in either kind of entry: an absolute path,
// UTF-8 without control characters. The message says why not.
Result<void> check_autostart_program(std::string_view program);

// An XDG autostart entry made from `desktop_entry`, the application's
// desktop entry: its Exec line starts `program` with --hidden, TryExec makes
// the session skip the entry once the program is gone, and
// X-GNOME-Autostart-enabled is true.
std::string autostart_desktop_entry(std::string_view desktop_entry, std::string_view program);

// A launch agent labelled `label` that runs `program` with --hidden at login.
std::string launch_agent_plist(std::string_view label, std::string_view program);

}  // namespace drovek
