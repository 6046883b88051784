#pragma once

#include <string>

namespace drovek {

// The per-application configuration directory: the user's configuration
// directory joined with the bundle identifier, or "." when it cannot be told.
// It holds prefs.json and, unless overridden, server.toml.
std::string app_config_dir();

}  // namespace drovek
