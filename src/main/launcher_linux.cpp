// The program the user starts on Linux. The toolkit's libraries (WebKitGTK,
// GTK, wxWidgets) are linked with immediate binding, so merely loading them
// costs a start tens of milliseconds before main runs; a second start, which
// only asks the running shell for its panel, needs none of them. This small
// executable, which links GIO alone, makes that check, and when it finds no
// shell of this user's it becomes the shell: exec of the full shell beside
// it, with the same process id, environment, arguments and standard streams.
// The shell then claims the name itself, which settles two starts at once.
// Exec rather than loading the toolkit into this process with dlopen: the
// shell stays one ordinary executable with its own copy of the core (its
// logger, its session bus), and nothing of this process needs handing over.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "build_config.h"
#include "common/log.h"
#include "common/result.h"
#include "common/text.h"
#include "desktop/glib_log_gtk.h"
#include "desktop/single_instance_gtk.h"
#include "main/process.h"

namespace {

// How long lines logged here may hold up the exec or the exit.
constexpr std::chrono::milliseconds kLogFlushLimit{200};

// The full shell: the file named DROVEK_SHELL_NAME in the directory of this
// executable's file, symbolic links resolved, as the two are installed.
std::optional<std::string> shell_beside_this() {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    if (static_cast<size_t>(n) < buffer.size()) {
      std::string path(buffer.data(), static_cast<size_t>(n));
      return path.substr(0, path.rfind('/') + 1) + DROVEK_SHELL_NAME;
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

int main(int, char** argv) {
  using namespace drovek;
  prepare_process();
  toolkit::route_glib_log();
  const std::optional<std::string> shell = shell_beside_this();
  if (!shell) {
    log_app(std::string("找不到 ") + DROVEK_SHELL_NAME + ": " + OsError::last().text());
    flush_log(kLogFlushLimit);
    return EXIT_FAILURE;
  }
  if (toolkit::open_running_shell(build::kBundleId, shell->c_str())) {
    log_app("已在运行,已打开它的面板");
    return EXIT_SUCCESS;
  }
  // Lines logged so far (a bus given up on) are written before the process
  // becomes the shell, whose own logger knows nothing of them.
  flush_log(kLogFlushLimit);
  ::execv(shell->c_str(), argv);
  log_app("无法启动 " + path_text(*shell) + ": " + OsError::last().text());
  flush_log(kLogFlushLimit);
  return EXIT_FAILURE;
}
