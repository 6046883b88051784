// Whole-file reads and writes and directory creation on byte-string paths.
// Errors are errno values (0 for success), for os_error_text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace drovek {

// Creates the directory with every missing ancestor (0777 before the umask).
// Directories that exist already are fine; "" has nothing to create.
[[nodiscard]] int create_dir_all(std::string_view path);

// Writes the bytes to the file in one go, creating it (0666 before the umask)
// or truncating what is there.
[[nodiscard]] int write_file(std::string_view path, std::string_view bytes);

// The whole file as text; nothing when it cannot be read or is not UTF-8.
std::optional<std::string> read_utf8_file(std::string_view path);

// Whether the path names a regular file, symbolic links followed.
bool is_regular_file(std::string_view path);

}  // namespace drovek
