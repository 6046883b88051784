// drovek-bench-forward: the shell's forwarding of a server's output as a
// process of its own, for the whole-process figures: standard input is
// copied to standard error as the launch's I/O thread copies a server's pipe
// (the same code, its writer thread and the last lines kept for the window
// included), until it ends.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include "common/log.h"
#include "common/unique_fd.h"
#include "server/forward.h"
#include "server/recent_output.h"

int main() {
  // As in the shell: a reader that stops early is an error, not a signal.
  ::signal(SIGPIPE, SIG_IGN);
  drovek::forward_server_output(
      {.out = drovek::UniqueFd(STDIN_FILENO), .err = {}, .exit_watch = {}}, [] {},
      std::make_shared<drovek::RecentOutput>());
  return drovek::flush_log(std::chrono::seconds(60)) ? 0 : 1;
}
