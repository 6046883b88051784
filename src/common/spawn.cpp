#include "common/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

extern char** environ;

namespace drovek {
namespace {

// posix_spawn's two option records, destroyed on every path.
class SpawnOptions {
 public:
  SpawnOptions() {
    error_ = posix_spawn_file_actions_init(&actions_);
    if (error_ == 0) error_ = posix_spawnattr_init(&attr_);
    has_attr_ = error_ == 0;
  }
  ~SpawnOptions() {
    if (has_attr_) posix_spawnattr_destroy(&attr_);
    posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnOptions(const SpawnOptions&) = delete;
  SpawnOptions& operator=(const SpawnOptions&) = delete;

  void put_stream(ChildStream stream, int target, int open_flags) {
    if (error_ != 0) return;
    if (stream.fd == ChildStream::kNullDevice) {
      error_ = posix_spawn_file_actions_addopen(&actions_, target, "/dev/null", open_flags, 0);
    } else {
      // Naming an inherited stream too keeps it open when the rest is closed.
      const int fd = stream.fd == ChildStream::kInherit ? target : stream.fd;
      error_ = posix_spawn_file_actions_adddup2(&actions_, fd, target);
    }
  }

  // The shell's signal settings are its own, not the child's.
  void reset_signals() {
    if (error_ != 0) return;
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    error_ = posix_spawnattr_setsigmask(&attr_, &none);
    if (error_ == 0) error_ = posix_spawnattr_setsigdefault(&attr_, &defaults);
    if (error_ == 0) {
      error_ = posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
  }

  // After the streams: everything they did not name is closed in the child.
  void close_the_rest() {
    if (error_ != 0) return;
    if (auto closing = platform::spawn_close_other_descriptors(&actions_, &attr_); !closing.ok()) {
      error_ = closing.error().code;
    }
  }

  Result<pid_t, OsError> spawn(const SpawnRequest& request) {
    if (error_ == 0) {
      char* const argv[] = {const_cast<char*>(request.program.c_str()),
                            const_cast<char*>(request.argument.c_str()), nullptr};
      const auto start = request.search_path ? posix_spawnp : posix_spawn;
      pid_t pid;
      error_ = start(&pid, request.program.c_str(), &actions_, &attr_, argv, environ);
      if (error_ == 0) return pid;
    }
    return Result<pid_t, OsError>::failure(OsError{error_});
  }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
  bool has_attr_ = false;
  int error_ = 0;
};

}  // namespace

Result<pid_t, OsError> spawn_child(const SpawnRequest& request) {
  SpawnOptions options;
  options.put_stream(request.in, STDIN_FILENO, O_RDONLY);
  options.put_stream(request.out, STDOUT_FILENO, O_WRONLY);
  options.put_stream(request.err, STDERR_FILENO, O_WRONLY);
  options.reset_signals();
  options.close_the_rest();
  return options.spawn(request);
}

std::optional<ChildExit> wait_for_child(pid_t pid) {
  int status;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  if (WIFSIGNALED(status)) return ChildExit{ChildExit::Kind::Signal, WTERMSIG(status)};
  return ChildExit{ChildExit::Kind::Code, WEXITSTATUS(status)};
}

void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  (void)wait_for_child(pid);
}

}  // namespace drovek
