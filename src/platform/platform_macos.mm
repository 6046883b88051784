#import <Foundation/Foundation.h>
#include <mach-o/dyld.h>
#include <sys/socket.h>

#include <vector>

#include "platform/platform.h"

namespace drovek::platform {

std::optional<std::string> user_config_dir() {
  @autoreleasepool {
    NSArray<NSString*>* dirs = NSSearchPathForDirectoriesInDomains(
        NSApplicationSupportDirectory, NSUserDomainMask, YES);
    if (dirs.count == 0) return std::nullopt;
    return std::string(dirs.firstObject.fileSystemRepresentation);
  }
}

std::optional<std::string> current_exe_path() {
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buffer(size);
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return std::nullopt;
  return std::string(buffer.data());
}

const char* file_opener() { return "open"; }

void suppress_sigpipe(int socket_fd) {
  int on = 1;
  setsockopt(socket_fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
}

int no_sigpipe_send_flags() { return 0; }

}  // namespace drovek::platform
