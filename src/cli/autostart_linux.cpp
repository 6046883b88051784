// An XDG autostart entry in the user's configuration directory, made from the
// desktop entry that the packages install.
#include "build_config.h"
#include "cli/autostart.h"
#include "cli/desktop_entry_linux.h"
#include "common/fs.h"
#include "platform/platform.h"

namespace drovek {

Result<std::string> autostart_entry_path() {
  const auto config = platform::user_config_dir();
  if (!config) return Result<std::string>::failure("无法确定自动启动项的位置: 没有设置 HOME");
  return join_path(join_path(*config, "autostart"), std::string(build::kBundleId) + ".desktop");
}

std::string autostart_entry_text(std::string_view program) {
  return autostart_desktop_entry(kDesktopEntry, program);
}

}  // namespace drovek
