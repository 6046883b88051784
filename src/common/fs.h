// Byte-string paths: joining them, whole-file reads and writes, and directory
// creation.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace drovek {

// Joins two path components with one "/" between them, without normalising.
std::string join_path(std::string_view dir, std::string_view name);

// The directory part of a path ("" when the path has none).
std::string parent_path(std::string_view path);

// Creates the directory with every missing ancestor (0777 before the umask).
// Directories that exist already are fine; "" has nothing to create.
Result<void, OsError> create_dir_all(std::string_view path);

// Writes the bytes to the file in one go, creating it (0666 before the umask)
// or truncating what is there.
Result<void, OsError> write_file(std::string_view path, std::string_view bytes);

// The whole file as text; EILSEQ when it is not valid UTF-8.
Result<std::string, OsError> read_utf8_file(std::string_view path);

// Whether the path names a regular file, symbolic links followed.
bool is_regular_file(std::string_view path);

}  // namespace drovek
