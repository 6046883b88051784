// Byte-string paths: joining them, whole-file reads and writes, and directory
// creation.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.h"

namespace drovek {

// Joins two path components with one "/" between them, without normalising.
std::string join_path(std::string_view dir, std::string_view name);

// The directory part of a path ("" when the path has none).
std::string parent_path(std::string_view path);

// Creates the directory with every missing ancestor, each with `mode`
// (0777 unless told, before the umask). Directories that exist already are
// fine, whatever their mode; "" has nothing to create.
Result<void, OsError> create_dir_all(std::string_view path, mode_t mode = 0777);

// The most of a file that read_utf8_file takes in; ample for the settings
// files the shell reads.
inline constexpr size_t kReadFileLimit = size_t{1} << 20;

// What write_file_whole does with a regular file already at the path.
enum class Existing {
  Replace,  // puts the new file in its place
  Keep,     // leaves it, and fails with EEXIST
};

// Writes the bytes to a new file beside the path (0666 before the umask),
// under a name no other program can foresee, flushes it to disk and only
// then puts it at the path, so that a reader or a crash finds the old file
// or the whole new one, never a part. On failure nothing at the path has
// changed and the new file is gone; what earlier writes cut short by a crash
// left beside the path goes at the next write. A replaced file's
// permissions carry over; a symbolic link at the path is followed to the
// end of its chain when replacing, to a file there or not yet there, and
// stays a link (ELOOP for a chain that never ends). Where the file system
// refuses hard links (FAT, many SMB and FUSE mounts), a kept file is made at
// the path where nothing is and written whole there instead, and removed
// again when that fails. Anything else at the path (a directory, a FIFO, a
// device) is left alone: EISDIR, EINVAL, or ENXIO for a FIFO nobody reads.
Result<void, OsError> write_file_whole(std::string_view path, std::string_view bytes,
                                       Existing existing);

// The whole file as text. Only a regular file of at most kReadFileLimit
// bytes is read, and opening never waits: EISDIR for a directory, EINVAL for
// anything else that is no regular file, EFBIG for a larger file, EILSEQ when
// it is not valid UTF-8.
Result<std::string, OsError> read_utf8_file(std::string_view path);

// Whether the path names a regular file, symbolic links followed.
bool is_regular_file(std::string_view path);

}  // namespace drovek
