// The program the user starts on Linux. The toolkit's libraries (WebKitGTK,
// GTK, wxWidgets) are linked with immediate binding, so merely loading them
// costs a start tens of milliseconds before main runs; a second start, which
// only asks the running shell for its panel, needs none of them. This small
// executable, which links GIO alone, makes that check, and when it finds no
// shell of this user's it becomes the shell: exec of the full shell beside
// it, with the same process id, environment, arguments and standard streams.
// The shell then claims the name itself, which settles two starts at once.
// The options that start nothing (--help, --version, --autostart) are
// answered here too, without the toolkit.
// Exec rather than loading the toolkit into this process with dlopen: the
// shell stays one ordinary executable with its own copy of the core (its
// logger, its session bus), and nothing of this process needs handing over.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "build_config.h"
#include "cli/command_line.h"
#include "common/log.h"
#include "common/result.h"
#include "common/text.h"
#include "desktop/glib_log_gtk.h"
#include "desktop/single_instance.h"
#include "desktop/single_instance_gtk.h"
#include "main/process.h"
#include "platform/platform.h"

namespace {

// How long lines logged here may hold up the exec or the exit.
constexpr std::chrono::milliseconds kLogFlushLimit{200};

// The full shell: the file named DROVEK_SHELL_NAME in the directory of this
// executable's file, symbolic links resolved, as the two are installed.
drovek::Result<std::string, drovek::OsError> shell_beside_this() {
  drovek::Result<std::string, drovek::OsError> path = drovek::platform::resolved_exe_path();
  if (!path.ok()) return path;
  return path.value().substr(0, path.value().rfind('/') + 1) + DROVEK_SHELL_NAME;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace drovek;
  prepare_process();
  toolkit::route_glib_log();
  // The shell reads the same arguments again, as it does when started itself.
  const CommandLine command = parse_command_line(argc, argv);
  if (const std::optional<int> status = run_command_line(command)) return *status;
  const Result<std::string, OsError> shell = shell_beside_this();
  if (!shell.ok()) {
    log_app(std::string("找不到 ") + DROVEK_SHELL_NAME + ": " + shell.error().text());
    flush_log(kLogFlushLimit);
    return EXIT_FAILURE;
  }
  const toolkit::Handover handover =
      command.hidden ? toolkit::Handover::Nothing : toolkit::Handover::OpenPanel;
  if (toolkit::hand_over_to_running_shell(build::kBundleId, shell.value().c_str(), handover)) {
    log_app(toolkit::handed_over_line(handover));
    return EXIT_SUCCESS;
  }
  // Lines logged so far (a bus given up on) are written before the process
  // becomes the shell, whose own logger knows nothing of them.
  flush_log(kLogFlushLimit);
  ::execv(shell.value().c_str(), argv);
  log_app("无法启动 " + path_text(shell.value()) + ": " + OsError::last().text());
  flush_log(kLogFlushLimit);
  return EXIT_FAILURE;
}
