#include "common/private_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/fs.h"
#include "common/unique_fd.h"

namespace drovek {

using Done = Result<void, OsError>;

Done keep_dir_private(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) {
    return Done::failure(OsError{EINVAL});
  }
  const std::string dir(path);
  // Something else in its place is told by the open below, as not a
  // directory.
  if (Done made = create_dir_all(dir, S_IRWXU); !made.ok() && made.error().code != EEXIST) {
    return made;
  }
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
