#include "common/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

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
  const int fd = ::open(c->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return failed(errno);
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
  const UniqueFd fd(::open(c->c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return Text::failure(OsError::last());
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Text::failure(OsError::last());
    if (n == 0) break;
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
