// The server child: its launch, the one object that owns it from then on, and
// the slot that holds it until its stop at exit.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "common/result.h"
#include "common/unique_fd.h"
#include "platform/spawn.h"
#include "server/recent_output.h"

namespace drovek {

// "退出码 {code}" or "信号 {signal}".
std::string exit_detail(const ChildExit& exit);

// How a launched server ended by itself, for whoever tells the user.
struct ServerExit {
  ChildExit exit;
  bool was_ready = false;  // it had answered as this program's server before
  bool operator==(const ServerExit&) const = default;
};
using ServerExitHandler = std::function<void(const ServerExit&)>;

// The server process this shell launched, the leader of a process group of
// its own, from its launch on: whoever holds the last reference stops it, so
// it is never left behind. Its I/O thread forwards the output and reports the
// end. Exactly one party reaps the process: report_end() when it ends by
// itself, or stop().
class LaunchedServer {
 public:
  // Holds `pid` from now on; `on_exit` runs on the I/O thread after the exit
  // line, when the server ends by itself, before await_end sees the end.
  LaunchedServer(pid_t pid, ServerExitHandler on_exit);
  LaunchedServer(const LaunchedServer&) = delete;
  LaunchedServer& operator=(const LaunchedServer&) = delete;
  // Stops the server unless it has ended already.
  ~LaunchedServer();

  pid_t pid() const { return pid_; }

  // The server has answered as ready: an exit from now on is a server that
  // stopped working, not one that failed to start.
  void mark_ready();

  // Neither stopped nor known to have ended.
  bool running() const;

  // How the server ended: its exit, or nothing when stop() ended it.
  struct End {
    std::optional<ChildExit> exit;
  };
  // Waits up to `timeout` for the end; nothing while it still runs.
  std::optional<End> await_end(std::chrono::milliseconds timeout) const;

  // Kills (SIGKILL) the server's process group and reaps the server, unless
  // it has ended by itself; its end is then not reported. Logs nothing.
  void stop();

  // Called once by the I/O thread when the output is done (see
  // forward_server_output): waits for the server to end if it has not, reaps
  // it, logs "drovek-server 已退出({exit_detail})" and runs the handler.
  // Nothing when stop() has taken the server.
  void report_end();

 private:
  enum class State { Running, Exited, Stopped };

  const pid_t pid_;
  const ServerExitHandler on_exit_;
  mutable std::mutex mutex_;
  mutable std::condition_variable ended_;
  bool reap_taken_ = false;  // by the I/O thread or by stop()
  bool ready_ = false;
  State state_ = State::Running;
  std::optional<ChildExit> exit_;  // once Exited
};

// A server just launched, with the read ends of its two output pipes and
// where its I/O thread keeps the last lines it forwards.
struct ServerLaunch {
  std::shared_ptr<LaunchedServer> server;
  UniqueFd stdout_pipe;
  UniqueFd stderr_pipe;
  std::shared_ptr<RecentOutput> output;
};

// Starts `program` with the one argument `config_path`: standard input from
// the null device, standard output and error into two new pipes, environment
// and working directory inherited, no other descriptor of the shell open in
// the child, SIGPIPE at its default, no signal blocked, in a process group of
// its own. `on_exit` is the server's (see LaunchedServer). On failure:
// "启动 {path} 失败: {error}".
Result<ServerLaunch> launch_server(const std::string& program, const std::string& config_path,
                                   ServerExitHandler on_exit);

// Starts the launched server's one I/O thread, which takes the pipes and an
// exit watch of the process, forwards the output and then calls report_end().
// When the thread cannot be started the server is stopped, and the failure
// is "无法创建转发 drovek-server 输出的线程".
Result<void> start_io_thread(ServerLaunch launch);

class ServerSlot;

// A slot claimed for a launch about to happen: an exit that begins meanwhile
// waits for it to be filled or given up, so that it still stops that server.
class ServerClaim {
 public:
  ServerClaim(ServerClaim&& other) noexcept : slot_(std::exchange(other.slot_, nullptr)) {}
  ServerClaim& operator=(ServerClaim&&) = delete;
  // Gives the claim up unless it was filled.
  ~ServerClaim();

  // Puts the server into the slot, for the slot's close to stop.
  void fill(std::shared_ptr<LaunchedServer> server) &&;

 private:
  friend class ServerSlot;
  explicit ServerClaim(ServerSlot* slot) : slot_(slot) {}

  ServerSlot* slot_;
};

// Holds the server this shell launched. Refilled by a later launch once that
// server has ended; closed for good at exit. Thread-safe. The lock is held
// only to look at or change the slot, never across a process operation.
class ServerSlot {
 public:
  ServerSlot() = default;
  ServerSlot(const ServerSlot&) = delete;
  ServerSlot& operator=(const ServerSlot&) = delete;
  // Closes the slot.
  ~ServerSlot();

  // Claims the slot for a launch; nothing once the slot is closed (then
  // nothing may be launched) or while another launch holds it. A server it
  // still holds has ended: a launch comes only when no server of ours runs.
  std::optional<ServerClaim> claim();

  // Whether it holds a server that still runs, or a launch is under way.
  bool holds_running_server() const;

  // Stops the server held, if any, and closes the slot for good. Waits for a
  // launch in progress, which takes moments, so that its server is stopped
  // too. Logs nothing; failures are ignored.
  void close();

 private:
  friend class ServerClaim;
  enum class State { Open, Launching, Closed };

  mutable std::mutex mutex_;
  std::condition_variable claim_done_;
  State state_ = State::Open;
  std::shared_ptr<LaunchedServer> server_;
};

}  // namespace drovek
