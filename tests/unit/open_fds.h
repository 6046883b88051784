// The descriptors a process holds open, for the tests and for the child that
// reports them (which has no test framework).
#pragma once

#include <dirent.h>

#include <cstdlib>
#include <set>

namespace drovek::test {

// The descriptors this process holds open, read from /dev/fd (on Linux and
// macOS alike), without the one the listing itself uses.
inline std::set<int> open_fds() {
  std::set<int> fds;
  DIR* dir = ::opendir("/dev/fd");
  if (dir == nullptr) return fds;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') fds.insert(std::atoi(entry->d_name));
  }
  fds.erase(::dirfd(dir));
  ::closedir(dir);
  return fds;
}

}  // namespace drovek::test
