// A launch agent of the user's, which launchd runs at login.
#import <Foundation/Foundation.h>

#include "build_config.h"
#include "cli/autostart.h"
#include "common/fs.h"

namespace drovek {

Result<std::string> autostart_entry_path() {
  @autoreleasepool {
    NSArray<NSString*>* dirs =
        NSSearchPathForDirectoriesInDomains(NSLibraryDirectory, NSUserDomainMask, YES);
    if (dirs.count == 0) {
      return Result<std::string>::failure("无法确定自动启动项的位置: 找不到用户的资源库目录");
    }
    const std::string library = dirs.firstObject.fileSystemRepresentation;
    return join_path(join_path(library, "LaunchAgents"), std::string(build::kBundleId) + ".plist");
  }
}

std::string autostart_entry_text(std::string_view program) {
  return launch_agent_plist(build::kBundleId, program);
}

}  // namespace drovek
