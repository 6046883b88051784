// Where server.toml lives, and its template for the first start.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace drovek {

// The 27 lines of a new server.toml, with {config_path} and {dataroot} left in.
extern const std::string_view CONFIG_TEMPLATE;

// The template with the file's path (line 3) and the data directory (line 7)
// filled in. Both are path bytes, shown with U+FFFD for undecodable bytes;
// line 3 escapes what a TOML comment may not hold, so that it stays one
// valid comment line, and line 7 is a TOML string.
std::string render_config_template(std::string_view config_path, std::string_view dataroot);

// A TOML basic string holding the UTF-8 text: backslash, double quote and
// every control character escaped.
std::string toml_quoted(std::string_view text);

// $DROVEK_SERVER_CONFIG when set (even empty), else config_dir/server.toml.
std::string server_config_path(std::string_view config_dir);

// The configuration path, after writing the template if the file is missing;
// or the message that says why it cannot be had.
Result<std::string> ensure_server_config(std::string_view config_dir);

}  // namespace drovek
