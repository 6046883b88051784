// A child for the launch tests: writes to standard output what it was given
// (its arguments, its open descriptors, where standard input comes from, its
// signal state), and one line to standard error.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "open_fds.h"

namespace {

std::string open_descriptors() {
  std::string list;
  for (int fd : drovek::test::open_fds()) {
    if (!list.empty()) list.push_back(' ');
    list.append(std::to_string(fd));
  }
  return list;
}

bool stdin_is_null_device() {
  struct stat in, null;
  return ::fstat(STDIN_FILENO, &in) == 0 && ::stat("/dev/null", &null) == 0 &&
         in.st_dev == null.st_dev && in.st_ino == null.st_ino;
}

bool sigpipe_is_default() {
  struct sigaction action;
  return ::sigaction(SIGPIPE, nullptr, &action) == 0 && action.sa_handler == SIG_DFL;
}

bool no_signal_blocked() {
  sigset_t blocked;
  return ::sigprocmask(SIG_BLOCK, nullptr, &blocked) == 0 && !sigismember(&blocked, SIGTERM) &&
         !sigismember(&blocked, SIGUSR1);
}

void write_all(int fd, const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    if (n <= 0) std::exit(3);
    at += static_cast<size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string report;
  for (int i = 0; i < argc; ++i) report += "argv[" + std::to_string(i) + "]=" + argv[i] + "\n";
  report += "fds=" + open_descriptors() + "\n";
  report += std::string("stdin=") + (stdin_is_null_device() ? "null" : "other") + "\n";
  report += std::string("sigpipe=") + (sigpipe_is_default() ? "default" : "changed") + "\n";
  report += std::string("blocked=") + (no_signal_blocked() ? "none" : "some") + "\n";
  write_all(STDOUT_FILENO, report);
  write_all(STDERR_FILENO, "on stderr\n");
  return 0;
}
