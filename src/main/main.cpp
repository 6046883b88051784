// The entry point of drovek-server-app. It takes no arguments.
#include <cstdlib>
#include <memory>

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

int main() {
  using namespace drovek;
  prepare_process();
  // The last resort for when the toolkit ends the process itself (the display
  // is gone) and no exit event comes; after the exit event it does nothing.
  std::atexit([] { the_shell.get()->stop_sidecar(); });

  Result<int> status = toolkit::run_app({
      .manifest = &compiled_manifest(),
      .config_dir = app_config_dir(),
      .state = the_shell.get(),
      .setup = [](const toolkit::AppHandle& app) { return setup_app(app, supervise_server); },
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
