#include "common/private_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/fs.h"
#include "common/unique_fd.h"

namespace drovek {
namespace {

using Done = Result<void, OsError>;

// Creates the directory 0700, its missing ancestors first; one that exists
// already is fine.
Done make_private_dirs(const std::string& path) {
  if (::mkdir(path.c_str(), S_IRWXU) == 0 || errno == EEXIST) return {};
  if (errno != ENOENT) return Done::failure(OsError::last());
  const std::string parent = parent_path(path);
  if (parent.empty()) return Done::failure(OsError{ENOENT});
  if (Done made = make_private_dirs(parent); !made.ok()) return made;
  if (::mkdir(path.c_str(), S_IRWXU) == 0 || errno == EEXIST) return {};
  return Done::failure(OsError::last());
}

}  // namespace

Done keep_dir_private(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) {
    return Done::failure(OsError{EINVAL});
  }
  const std::string dir(path);
  if (Done made = make_private_dirs(dir); !made.ok()) return made;
  // The directory that is there now, whatever was made or found, is the one
  // whose mode is checked and changed.
  const UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return Done::failure(OsError::last());
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return Done::failure(OsError::last());
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) == 0) return {};
  if (::fchmod(fd.get(), st.st_mode & S_IRWXU) != 0) return Done::failure(OsError::last());
  return {};
}

}  // namespace drovek
