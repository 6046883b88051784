#include "platform/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/immortal.h"
#include "common/thread.h"
#include "common/unique_fd.h"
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
// them. Each child comes with an exit watch (a pidfd, a kqueue), so the
// thread sleeps in one poll over all of them and collects each child as it
// ends, without touching the children of others (the server, the web view's).
class BackgroundReaper {
 public:
  void add(pid_t pid) {
    Result<UniqueFd, OsError> watch = platform::child_exit_watch(pid);
    bool watched = false;
    if (watch.ok()) {
      const std::lock_guard lock(mutex_);
      if (start_once()) {
        children_.push_back({pid, std::move(watch.value())});
        watched = true;
      }
    }
    if (watched) {
      wake();
      return;
    }
    // No watch, or no thread: a thread that waits for this child alone, or,
    // without one, the wait here.
    constexpr size_t kWaiterStackSize = 64 * 1024;
    if (!start_detached_thread([pid] { (void)wait_for_child(pid); }, kWaiterStackSize).ok()) {
      (void)wait_for_child(pid);
    }
  }

 private:
  struct Child {
    pid_t pid;
    UniqueFd exit_watch;
  };

  // Under the lock.
  bool start_once() {
    if (started_) return true;
    Result<platform::Pipe, OsError> wake_pipe = platform::cloexec_pipe();
    if (!wake_pipe.ok()) return false;
    wake_read_ = std::move(wake_pipe.value().read_end);
    wake_write_ = std::move(wake_pipe.value().write_end);
    constexpr size_t kStackSize = 64 * 1024;
    started_ = start_detached_thread([this] { run(); }, kStackSize).ok();
    return started_;
  }

  void wake() {
    const char byte = 0;
    // A full pipe has woken the thread already.
    while (::write(wake_write_.get(), &byte, 1) < 0 && errno == EINTR) {
    }
  }

  [[noreturn]] void run() {
    std::vector<pollfd> polled;
    std::vector<pid_t> pids;
    for (;;) {
      polled.assign(1, {wake_read_.get(), POLLIN, 0});
      pids.clear();
      {
        // The descriptors stay open while polled: only this thread closes them.
        const std::lock_guard lock(mutex_);
        for (const Child& child : children_) {
          polled.push_back({child.exit_watch.get(), POLLIN, 0});
          pids.push_back(child.pid);
        }
      }
      if (::poll(polled.data(), polled.size(), -1) < 0) continue;  // EINTR
      if (polled[0].revents != 0) {
        char drained[64];
        (void)::read(wake_read_.get(), drained, sizeof drained);
      }
      for (size_t i = 1; i < polled.size(); ++i) {
        if (polled[i].revents == 0) continue;
        (void)wait_for_child(pids[i - 1]);
        const std::lock_guard lock(mutex_);
        // By its watch: a child added meanwhile may have been given the same
        // process id, never the same open descriptor.
        std::erase_if(children_,
                      [&](const Child& child) { return child.exit_watch.get() == polled[i].fd; });
      }
    }
  }

  std::mutex mutex_;
  std::vector<Child> children_;
  UniqueFd wake_read_;
  UniqueFd wake_write_;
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
