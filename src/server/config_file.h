// server.toml: where it lives, its template for the first start, and the one
// key the shell reads back.
#pragma once

#include <optional>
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

// The part of server.toml that the shell reads.
struct ConfigFile {
  std::optional<std::string> control_addr;
};

// Parses the text of server.toml; nothing when it is not valid TOML or
// control_addr is there but not a string.
std::optional<ConfigFile> parse_config_file(std::string_view text);

// control_addr of the file at the path; nothing when the file cannot be read,
// does not parse or has no control_addr.
std::optional<std::string> read_control_addr(std::string_view config_path);

}  // namespace drovek
