#include "prefs/config_dir.h"

#include "build_config.h"
#include "common/fs.h"
#include "platform/platform.h"

namespace drovek {

std::string app_config_dir() {
  const auto base = platform::user_config_dir();
  if (!base) return ".";
  return join_path(*base, build::kBundleId);
}

}  // namespace drovek
