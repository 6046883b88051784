#include "common/result.h"

#include <cerrno>
#include <cstring>

namespace drovek {

OsError OsError::last() {
  return OsError{errno};
}

std::string OsError::text() const {
  char buffer[256];
  // The GNU strerror_r may return a static string instead of filling the buffer.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
  const char* description = ::strerror_r(code, buffer, sizeof buffer);
#else
  const char* description =
      ::strerror_r(code, buffer, sizeof buffer) == 0 ? buffer : "Unknown error";
#endif
  return std::string(description) + " (os error " + std::to_string(code) + ")";
}

}  // namespace drovek
