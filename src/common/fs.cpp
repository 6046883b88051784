#include "common/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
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

Done write_file(std::string_view path, std::string_view bytes) {
  const auto c = c_path(path);
  if (!c) return failed(EINVAL);
  auto opened = open_regular(*c, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (!opened.ok()) return Done::failure(opened.error());
  const int fd = opened.value().release();
  int error = 0;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      break;
    }
    if (n == 0) {
      error = EIO;
      break;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  // A delayed write error can first show at close.
  if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
  if (error != 0) return failed(error);
  return {};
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
