#include "main/opener.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

#include "common/thread.h"
#include "platform/platform.h"

extern char** environ;

namespace drovek {
namespace {

constexpr size_t kReaperStackSize = 64 * 1024;

void reap(pid_t pid) {
  int status;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

int spawn(pid_t* pid, const char* command, const std::string& path) {
  posix_spawn_file_actions_t actions;
  if (int error = posix_spawn_file_actions_init(&actions); error != 0) return error;
  posix_spawnattr_t attr;
  if (int error = posix_spawnattr_init(&attr); error != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return error;
  }
  // SIGPIPE back to its default and no signal blocked: the shell's own
  // settings are not the command's.
  sigset_t no_signals;
  sigemptyset(&no_signals);
  sigset_t sigpipe;
  sigemptyset(&sigpipe);
  sigaddset(&sigpipe, SIGPIPE);
  int error = posix_spawnattr_setsigmask(&attr, &no_signals);
  if (error == 0) error = posix_spawnattr_setsigdefault(&attr, &sigpipe);
  if (error == 0) {
    error = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  // The standard streams are named so that they stay while every other
  // descriptor is closed in the child.
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (error == 0) error = posix_spawn_file_actions_adddup2(&actions, fd, fd);
  }
  if (error == 0) error = platform::spawn_close_other_descriptors(&actions, &attr);
  if (error == 0) {
    char* const argv[] = {const_cast<char*>(command), const_cast<char*>(path.c_str()), nullptr};
    error = posix_spawnp(pid, command, &actions, &attr, argv, environ);
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return error;
}

}  // namespace

int open_with_default_app(const char* command, const std::string& path) {
  pid_t pid;
  if (int error = spawn(&pid, command, path); error != 0) return error;
  // Without a thread to wait on it the child is reaped here, at the cost of
  // blocking until the command is done, rather than left a zombie.
  if (!spawn_detached([pid] { reap(pid); }, kReaperStackSize)) reap(pid);
  return 0;
}

}  // namespace drovek
