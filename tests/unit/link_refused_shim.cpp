// Loaded into a test's child before the C library (LD_PRELOAD): link() and
// linkat() fail as on a file system without hard links (FAT and exFAT, many
// SMB and FUSE mounts), with the errno that DROVEK_TEST_LINK_ERRNO holds
// (EPERM when it is unset). With DROVEK_TEST_LINK_FIRST set, a file holding
// that text is put at the new name first, as by another program that got
// there while the caller was writing.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

int refuse(const char* new_name) {
  if (const char* first = std::getenv("DROVEK_TEST_LINK_FIRST")) {
    const int fd = ::open(new_name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      if (::write(fd, first, std::strlen(first)) < 0) std::abort();
      ::close(fd);
    }
  }
  const char* code = std::getenv("DROVEK_TEST_LINK_ERRNO");
  errno = code != nullptr ? std::atoi(code) : EPERM;
  return -1;
}

}  // namespace

extern "C" int link(const char*, const char* new_name) {
  return refuse(new_name);
}

extern "C" int linkat(int, const char*, int, const char* new_name, int) {
  return refuse(new_name);
}
