// A directory for the user's eyes alone, as a browser keeps its profile.
#pragma once

#include <string_view>

#include "common/result.h"

namespace drovek {

// Makes the directory, and each missing ancestor, 0700; one that exists and
// is open to others (any group or other bit) is closed to them, keeping the
// user's own bits. Ancestors that exist are left as they are. Symbolic links
// are followed. ENOTDIR when something else is at the path.
Result<void, OsError> keep_dir_private(std::string_view path);

}  // namespace drovek
