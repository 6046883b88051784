// Handing a file to the user's default application.
#pragma once

#include <string>

#include "common/result.h"

namespace drovek {

// Starts `command` (looked up on the search path) with the path as its only
// argument, with the shell's standard streams, environment and working
// directory. Not waited for; the process's one background reaper collects it.
Result<void, OsError> open_with_default_app(const char* command, const std::string& path);

}  // namespace drovek
