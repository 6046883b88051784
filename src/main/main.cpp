// The entry point of the shell: on macOS the program the user starts, on
// Linux what the launcher becomes, with the same arguments, which it reads
// again.
#include <cstdlib>
#include <memory>
#include <optional>

#include "cli/command_line.h"
#include "common/immortal.h"
#include "common/log.h"
#include "main/process.h"
#include "manifest/manifest.h"
#include "prefs/config_dir.h"
#include "server/supervise.h"
#include "shell/shell.h"
#include "toolkit/toolkit.h"

namespace {

// The shell of this run. Never destroyed: detached threads and the exit
// handlers below may still reach it while the process exits.
drovek::Immortal<std::shared_ptr<drovek::Shell>> the_shell{std::make_shared<drovek::Shell>()};

}  // namespace

int main(int argc, char** argv) {
  using namespace drovek;
  prepare_process();
  const CommandLine command = parse_command_line(argc, argv);
  if (const std::optional<int> status = run_command_line(command)) return *status;
  // The last resort for when the toolkit ends the process itself (the display
  // is gone) and no exit event comes; after the exit event it does nothing.
  std::atexit([] { the_shell.get()->stop_sidecar(); });

  const StartWindow start_window = command.hidden ? StartWindow::Hidden : StartWindow::Shown;
  Result<int> status = toolkit::run_app({
      .manifest = &compiled_manifest(),
      .start_hidden = command.hidden,
      .config_dir = app_config_dir(),
      .state = the_shell.get(),
      .setup =
          [start_window](const toolkit::AppHandle& app) {
            return setup_app(app, supervise_server, start_window);
          },
      .on_window_event = handle_window_event,
      .on_run_event = handle_run_event,
      .on_foreign_address = open_foreign_address,
  });
  if (!status.ok()) {
    log_line({}, "error while building drovek-server-app: " + status.message());
    return EXIT_FAILURE;
  }
  return status.value();
}
