#include "common/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/immortal.h"
#include "common/thread.h"
#include "platform/platform.h"

extern char** environ;

namespace drovek {
namespace {

// The "NAME=" prefixes of the variables set by set_for_shell_only; written
// before any other thread runs, read-only after.
std::vector<std::string>& shell_only_prefixes() {
  static std::vector<std::string> prefixes;
  return prefixes;
}

// The shell's environment less its own variables, ended by a null pointer.
// The entries are the environment's own strings.
std::vector<char*> child_environment() {
  std::vector<char*> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    bool own = false;
    for (const std::string& prefix : shell_only_prefixes()) {
      own = own || std::strncmp(*entry, prefix.c_str(), prefix.size()) == 0;
    }
    if (!own) entries.push_back(*entry);
  }
  entries.push_back(nullptr);
  return entries;
}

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
    add_flags(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }

  void start_process_group() {
    if (error_ == 0) error_ = posix_spawnattr_setpgroup(&attr_, 0);
    add_flags(POSIX_SPAWN_SETPGROUP);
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
      std::vector<char*> env = child_environment();
      pid_t pid;
      error_ = start(&pid, request.program.c_str(), &actions_, &attr_, argv, env.data());
      if (error_ == 0) return pid;
    }
    return Result<pid_t, OsError>::failure(OsError{error_});
  }

 private:
  void add_flags(int added) {
    if (error_ != 0) return;
    short flags = 0;
    error_ = posix_spawnattr_getflags(&attr_, &flags);
    if (error_ == 0) error_ = posix_spawnattr_setflags(&attr_, static_cast<short>(flags | added));
  }

  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
  bool has_attr_ = false;
  int error_ = 0;
};

// The children given to reap_in_background, and the one thread that reaps
// them. The thread looks at each of them in turn, more and more rarely while
// none ends: there is no portable way to wait for any of a set of children
// without also collecting those of others (the server, the web view's).
class BackgroundReaper {
 public:
  void add(pid_t pid) {
    bool watched = false;
    {
      const std::lock_guard lock(mutex_);
      if (!started_) {
        constexpr size_t kStackSize = 64 * 1024;
        started_ = start_detached_thread([this] { run(); }, kStackSize).ok();
      }
      if (started_) {
        pids_.push_back(pid);
        woken_ = true;
        watched = true;
      }
    }
    if (watched) {
      wake_.notify_one();
    } else {
      (void)wait_for_child(pid);
    }
  }

 private:
  static constexpr std::chrono::milliseconds kFirstPause{10};
  static constexpr std::chrono::milliseconds kLongestPause{1000};

  // Whether the child has ended and is collected, or is gone already.
  static bool collect(pid_t pid) {
    int status;
    pid_t got;
    do {
      got = ::waitpid(pid, &status, WNOHANG);
    } while (got < 0 && errno == EINTR);
    return got != 0;
  }

  [[noreturn]] void run() {
    std::unique_lock lock(mutex_);
    std::chrono::milliseconds pause = kFirstPause;
    for (;;) {
      wake_.wait(lock, [this] { return !pids_.empty(); });
      const std::vector<pid_t> watched = pids_;
      lock.unlock();
      std::vector<pid_t> collected;
      for (const pid_t pid : watched) {
        if (collect(pid)) collected.push_back(pid);
      }
      lock.lock();
      // One entry each: a child added meanwhile may have been given the
      // number of one just collected, and comes later in the list.
      for (const pid_t pid : collected) pids_.erase(std::find(pids_.begin(), pids_.end(), pid));
      pause = collected.empty() ? std::min(pause * 2, kLongestPause) : kFirstPause;
      woken_ = false;
      wake_.wait_for(lock, pause, [this] { return woken_; });
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<pid_t> pids_;
  bool woken_ = false;
  bool started_ = false;
};

BackgroundReaper& background_reaper() {
  static Immortal<BackgroundReaper> reaper;
  return reaper.get();
}

}  // namespace

void reap_in_background(pid_t pid) {
  background_reaper().add(pid);
}

void set_for_shell_only(const char* name, const char* value) {
  if (std::getenv(name) != nullptr) return;  // the user's, for the children too
  if (::setenv(name, value, 0) == 0) shell_only_prefixes().push_back(std::string(name) + "=");
}

Result<pid_t, OsError> spawn_child(const SpawnRequest& request) {
  SpawnOptions options;
  options.put_stream(request.in, STDIN_FILENO, O_RDONLY);
  options.put_stream(request.out, STDOUT_FILENO, O_WRONLY);
  options.put_stream(request.err, STDERR_FILENO, O_WRONLY);
  options.reset_signals();
  if (request.own_process_group) options.start_process_group();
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

void kill_group_and_reap(pid_t leader) {
  // The group cannot have gone to another process while its unreaped leader
  // holds the id. The leader itself is named too, in case it has left it.
  ::kill(-leader, SIGKILL);
  kill_and_reap(leader);
}

}  // namespace drovek
