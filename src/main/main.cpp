// The entry point of the shell: on macOS the program the user starts, on
// Linux what the launcher becomes, with the same arguments, which it reads
// again.
#include <cstdlib>
#include <optional>

#include "cli/command_line.h"
#include "common/log.h"
#include "main/process.h"
#include "manifest/manifest.h"
#include "platform/platform.h"
#include "prefs/config_dir.h"
#include "server/sidecar.h"
#include "server/supervise.h"
#include "shell/shell.h"
#include "toolkit/toolkit.h"

int main(int argc, char** argv) {
  using namespace drovek;
  prepare_process();
  const CommandLine command = parse_command_line(argc, argv);
  if (const std::optional<int> status = run_command_line(command)) return *status;
  platform::remember_launch(argv[0]);
  // The last resort for when the toolkit ends the process itself (the display
  // is gone) and no exit event comes; after the exit event it does nothing.
  std::atexit(stop_sidecar);

  const StartWindow start_window = command.hidden ? StartWindow::Hidden : StartWindow::Shown;
  Result<int> status = toolkit::run_app({
      .manifest = &compiled_manifest(),
      .start_hidden = command.hidden,
      .config_dir = app_config_dir(),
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
