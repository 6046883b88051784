#include "main/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace drovek {

void prepare_process() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // The lower ones are open, so this is the descriptor it gets. Not
      // close-on-exec: children inherit the standard streams.
      ::open("/dev/null", O_RDWR);
    }
  }
  ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace drovek
