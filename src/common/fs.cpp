#include "common/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/text.h"
#include "common/unique_fd.h"

namespace drovek {
namespace {

using Done = Result<void, OsError>;

Done failed(int code) {
  return Done::failure(OsError{code});
}

// The path as a C string; nothing when it holds a NUL byte, which no system
// call could name.
std::optional<std::string> c_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  return std::string(path);
}

// Opens the path without waiting (a FIFO would wait for its other end) and
// keeps it only if it is a regular file, so that no FIFO or device is ever
// read or written.
Result<UniqueFd, OsError> open_regular(const std::string& path, int flags, mode_t mode = 0) {
  using Opened = Result<UniqueFd, OsError>;
  UniqueFd fd(::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode));
  if (!fd.valid()) return Opened::failure(OsError::last());
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return Opened::failure(OsError::last());
  if (S_ISDIR(st.st_mode)) return Opened::failure(OsError{EISDIR});
  if (!S_ISREG(st.st_mode)) return Opened::failure(OsError{EINVAL});
  // O_NONBLOCK means nothing to a regular file, so it can stay.
  return fd;
}

bool is_directory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string join_path(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (!path.empty() && path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

std::string parent_path(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || path == "/") return {};
  std::string_view parent = path.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
  return parent.empty() ? std::string("/") : std::string(parent);
}

Done create_dir_all(std::string_view path, mode_t mode) {
  if (path.empty()) return {};
  const auto c = c_path(path);
  if (!c) return failed(EINVAL);
  if (::mkdir(c->c_str(), mode) == 0) return {};
  int error = errno;
  if (error == ENOENT) {
    const std::string parent = parent_path(path);
    if (parent.empty()) return failed(error);
    if (Done made = create_dir_all(parent, mode); !made.ok()) return made;
    if (::mkdir(c->c_str(), mode) == 0) return {};
    error = errno;
  }
  // Also covers another process creating it in the meantime.
  if (is_directory(*c)) return {};
  return failed(error);
}

namespace {

// Writes all the bytes to the descriptor.
Done write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(errno);
    if (n == 0) return failed(EIO);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// A temporary file of ours beside `target` is ".{name}.{kRandomLength random
// characters}.tmp": no other program can foresee it, and leftovers of a write
// cut short are known for ours by their form.
constexpr size_t kRandomLength = 12;
constexpr std::string_view kRandomCharacters = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kTemporarySuffix = ".tmp";
// A write takes moments: a temporary file older than this was left by a
// writer that ended before it was done.
constexpr std::chrono::minutes kLeftoverAge{1};

// Where our temporary files for `target` go, and how their names start.
struct TemporaryPlace {
  std::string dir;     // the directory of `target`, "" for the working one
  std::string prefix;  // ".{name}."
};

TemporaryPlace temporary_place(const std::string& target) {
  const size_t slash = target.rfind('/');
  // Appended rather than concatenated: GCC 12 at -O3 warns falsely of an
  // overlap in "." + name + ".".
  std::string prefix = ".";
  prefix.append(target, slash == std::string::npos ? 0 : slash + 1).push_back('.');
  return {parent_path(target), std::move(prefix)};
}

// Whether the name has the form of our temporary files that start so.
bool is_temporary_name(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + kRandomLength + kTemporarySuffix.size() ||
      !name.starts_with(prefix) || !name.ends_with(kTemporarySuffix)) {
    return false;
  }
  return name.substr(prefix.size(), kRandomLength).find_first_not_of(kRandomCharacters) ==
         std::string_view::npos;
}

// From the system's source of randomness, as no other program can foresee.
std::string random_characters() {
  std::random_device source;
  std::string characters(kRandomLength, ' ');
  for (char& c : characters) c = kRandomCharacters[source() % kRandomCharacters.size()];
  return characters;
}

// Removes what writes to `target` that were cut short left beside it:
// regular files of this user with the form of our temporary names, old
// enough that no write is still at them. Best effort: a leftover that stays
// harms nothing.
void remove_leftovers(const std::string& target) {
  const TemporaryPlace place = temporary_place(target);
  DIR* entries = ::opendir(place.dir.empty() ? "." : place.dir.c_str());
  if (entries == nullptr) return;
  const auto now = std::chrono::system_clock::now();
  while (const dirent* entry = ::readdir(entries)) {
    if (!is_temporary_name(entry->d_name, place.prefix)) continue;
    const std::string path = join_path(place.dir, entry->d_name);
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        now - std::chrono::system_clock::from_time_t(st.st_mtime) >= kLeftoverAge) {
      ::unlink(path.c_str());
    }
  }
  ::closedir(entries);
}

// A new file beside `target`, created where nothing is (O_EXCL follows no
// link), under a random temporary name.
Result<std::pair<UniqueFd, std::string>, OsError> create_temporary(const std::string& target) {
  using Created = Result<std::pair<UniqueFd, std::string>, OsError>;
  const TemporaryPlace place = temporary_place(target);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name =
        join_path(place.dir, place.prefix + random_characters() + std::string(kTemporarySuffix));
    UniqueFd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.valid()) return std::pair{std::move(fd), std::move(name)};
    if (errno != EEXIST) return Created::failure(OsError::last());
  }
  return Created::failure(OsError{EEXIST});
}

// The longest chain of symbolic links followed, as the system's own limit.
constexpr int kMaxLinks = 40;

// The text of the symbolic link.
Result<std::string, OsError> link_text(const std::string& path) {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) return Result<std::string, OsError>::failure(OsError::last());
    if (static_cast<size_t>(n) < buffer.size())
      return std::string(buffer.data(), static_cast<size_t>(n));
    buffer.resize(buffer.size() * 2);
  }
}

// Where a file written to `path` ends up: the end of the chain of symbolic
// links at the path, whether there is a file there yet or not (so that a
// link stays a link), else the path itself. ELOOP for a chain that does not
// end.
Result<std::string, OsError> write_target(const std::string& path) {
  std::string target = path;
  for (int links = 0; links <= kMaxLinks; ++links) {
    struct stat st;
    // Nothing there, or no link: the write goes there, and says why it cannot.
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
    auto text = link_text(target);
    if (!text.ok()) return text;
    target = text.value().starts_with('/') ? std::move(text.value())
                                           : join_path(parent_path(target), text.value());
  }
  return Result<std::string, OsError>::failure(OsError{ELOOP});
}

// Errors of a link() that the file system does not support: FAT and exFAT
// (EPERM), many SMB and FUSE mounts (EOPNOTSUPP, ENOSYS), and unions of file
// systems that cannot link between their parts (EXDEV).
bool is_link_unsupported(int error) {
  return error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS ||
         error == EXDEV;
}

// Puts the bytes at the path where nothing is, without link(): a new file
// made there (O_EXCL: never in place of one), written whole, or removed
// again when it cannot be.
Done create_whole(const std::string& path, std::string_view bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd.valid()) return failed(errno);
  Done done = write_all(fd.get(), bytes);
  if (done.ok() && ::fsync(fd.get()) != 0) done = failed(errno);
  struct stat made;
  const bool stat_ok = ::fstat(fd.get(), &made) == 0;
  if (::close(fd.release()) != 0 && done.ok() && errno != EINTR) done = failed(errno);
  if (!done.ok()) {
    // Only while the path still names the file made here.
    struct stat there;
    if (stat_ok && ::lstat(path.c_str(), &there) == 0 && there.st_dev == made.st_dev &&
        there.st_ino == made.st_ino) {
      ::unlink(path.c_str());
    }
  }
  return done;
}

}  // namespace

Done write_file_whole(std::string_view path, std::string_view bytes, Existing existing) {
  const auto c = c_path(path);
  if (!c) return failed(EINVAL);
  std::string target = *c;
  if (existing == Existing::Replace) {
    auto followed = write_target(*c);
    if (!followed.ok()) return Done::failure(followed.error());
    target = std::move(followed.value());
  }
  // What is there already must be a regular file: checked as a write would
  // open it, without creating or truncating anything and without waiting.
  std::optional<mode_t> mode;  // the replaced file's permissions, which the new one keeps
  if (auto there = open_regular(target, O_WRONLY); !there.ok()) {
    if (there.error().code != ENOENT) return Done::failure(there.error());
  } else if (existing == Existing::Keep) {
    return failed(EEXIST);
  } else if (struct stat st; ::fstat(there.value().get(), &st) == 0) {
    mode = st.st_mode & 07777;
  }
  remove_leftovers(target);
  auto created = create_temporary(target);
  if (!created.ok()) return Done::failure(created.error());
  auto& [fd, temporary] = created.value();
  Done done = mode && ::fchmod(fd.get(), *mode) != 0 ? failed(errno) : Done{};
  if (done.ok()) done = write_all(fd.get(), bytes);
  // On disk before it takes the path, so that a crash leaves the old file or
  // the new one, never an empty one.
  if (done.ok() && ::fsync(fd.get()) != 0) done = failed(errno);
  // A delayed write error can first show at close.
  if (::close(fd.release()) != 0 && done.ok() && errno != EINTR) done = failed(errno);
  if (done.ok() && existing == Existing::Replace) {
    if (::rename(temporary.c_str(), target.c_str()) == 0) return done;
    done = failed(errno);
  } else if (done.ok()) {
    // link() never replaces what appeared at the path meanwhile.
    if (::link(temporary.c_str(), target.c_str()) != 0) {
      const int error = errno;
      done = is_link_unsupported(error) ? create_whole(target, bytes) : failed(error);
    }
  }
  ::unlink(temporary.c_str());
  return done;
}

Result<std::string, OsError> read_utf8_file(std::string_view path) {
  using Text = Result<std::string, OsError>;
  const auto c = c_path(path);
  if (!c) return Text::failure(OsError{EINVAL});
  auto opened = open_regular(*c, O_RDONLY);
  if (!opened.ok()) return Text::failure(opened.error());
  const UniqueFd fd = std::move(opened.value());
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Text::failure(OsError::last());
    if (n == 0) break;
    // Checked as it is read: the file may grow meanwhile.
    if (text.size() + static_cast<size_t>(n) > kReadFileLimit) {
      return Text::failure(OsError{EFBIG});
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  if (!is_valid_utf8(text)) return Text::failure(OsError{EILSEQ});
  return text;
}

bool is_regular_file(std::string_view path) {
  const auto c = c_path(path);
  struct stat st;
  return c && ::stat(c->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace drovek
