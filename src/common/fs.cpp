#include "common/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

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

Done create_dir_all(std::string_view path) {
  if (path.empty()) return {};
  const auto c = c_path(path);
  if (!c) return failed(EINVAL);
  if (::mkdir(c->c_str(), 0777) == 0) return {};
  int error = errno;
  if (error == ENOENT) {
    const std::string parent = parent_path(path);
    if (parent.empty()) return failed(error);
    if (Done made = create_dir_all(parent); !made.ok()) return made;
    if (::mkdir(c->c_str(), 0777) == 0) return {};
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

// A new file beside the path, created where nothing is (O_EXCL follows no
// link): "{path}.{pid}-{n}.tmp", with the first n that is free.
Result<std::pair<UniqueFd, std::string>, OsError> create_temporary(const std::string& path) {
  using Created = Result<std::pair<UniqueFd, std::string>, OsError>;
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = path + "." + std::to_string(::getpid()) + "-" +
                       std::to_string(counter.fetch_add(1)) + ".tmp";
    UniqueFd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.valid()) return std::pair{std::move(fd), std::move(name)};
    if (errno != EEXIST) return Created::failure(OsError::last());
  }
  return Created::failure(OsError{EEXIST});
}

// Where a file written to `path` ends up: the final target of a symbolic link
// (so that a link stays a link), else the path itself.
std::string write_target(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) != nullptr) return resolved;
  return path;
}

}  // namespace

Done write_file_whole(std::string_view path, std::string_view bytes, Existing existing) {
  const auto c = c_path(path);
  if (!c) return failed(EINVAL);
  const std::string target = existing == Existing::Replace ? write_target(*c) : *c;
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
  if (done.ok()) {
    // link() never replaces what appeared at the path meanwhile.
    const bool put = existing == Existing::Replace
                         ? ::rename(temporary.c_str(), target.c_str()) == 0
                         : ::link(temporary.c_str(), target.c_str()) == 0;
    if (!put) done = failed(errno);
    if (put && existing == Existing::Replace) return done;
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
