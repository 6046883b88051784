#include "common/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/text.h"

namespace drovek {
namespace {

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

int create_dir_all(std::string_view path) {
  if (path.empty()) return 0;
  const auto c = c_path(path);
  if (!c) return EINVAL;
  if (::mkdir(c->c_str(), 0777) == 0) return 0;
  int error = errno;
  if (error == ENOENT) {
    const std::string parent = parent_path(path);
    if (parent.empty()) return error;
    if (int parent_error = create_dir_all(parent); parent_error != 0) return parent_error;
    if (::mkdir(c->c_str(), 0777) == 0) return 0;
    error = errno;
  }
  // Also covers another process creating it in the meantime.
  return is_directory(*c) ? 0 : error;
}

int write_file(std::string_view path, std::string_view bytes) {
  const auto c = c_path(path);
  if (!c) return EINVAL;
  const int fd = ::open(c->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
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
  return error;
}

std::optional<std::string> read_utf8_file(std::string_view path) {
  const auto c = c_path(path);
  if (!c) return std::nullopt;
  const int fd = ::open(c->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[16384];
  bool failed = false;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  if (failed || !is_valid_utf8(text)) return std::nullopt;
  return text;
}

bool is_regular_file(std::string_view path) {
  const auto c = c_path(path);
  struct stat st;
  return c && ::stat(c->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace drovek
