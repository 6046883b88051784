#include "server/launched_server.h"

#include "common/log.h"
#include "common/text.h"
#include "common/thread.h"
#include "platform/platform.h"
#include "server/forward.h"

namespace drovek {
Result<ServerLaunch> launch_server(const std::string& program, const std::string& config_path,
                                   ServerExitHandler on_exit) {
  auto failure = [&](const OsError& error) {
    return Result<ServerLaunch>::failure("启动 " + path_text(program) + " 失败: " + error.text());
  };
  auto out = platform::cloexec_pipe();
  if (!out.ok()) return failure(out.error());
  auto err = platform::cloexec_pipe();
  if (!err.ok()) return failure(err.error());
  // posix_spawn, not posix_spawnp: a relative program path is relative to
  // the working directory, never looked up in PATH.
  const Result<pid_t, OsError> pid = spawn_child({.program = program,
                                                  .argument = config_path,
                                                  .in = {ChildStream::kNullDevice},
                                                  .out = {out.value().write_end.get()},
                                                  .err = {err.value().write_end.get()},
                                                  .own_process_group = true});
  // The write ends go here: the child holds its own copies, and ours would
  // keep the pipes from ever reaching their end.
  if (!pid.ok()) return failure(pid.error());
  return ServerLaunch{std::make_shared<LaunchedServer>(pid.value(), std::move(on_exit)),
                      std::move(out.value().read_end), std::move(err.value().read_end),
                      std::make_shared<RecentOutput>()};
}

std::string exit_detail(const ChildExit& exit) {
  const char* what = exit.kind == ChildExit::Kind::Signal ? "信号 " : "退出码 ";
  return what + std::to_string(exit.number);
}

LaunchedServer::LaunchedServer(pid_t pid, ServerExitHandler on_exit)
    : pid_(pid), on_exit_(std::move(on_exit)) {}

LaunchedServer::~LaunchedServer() {
  stop();
}

void LaunchedServer::mark_ready() {
  std::lock_guard lock(mutex_);
  ready_ = true;
}

bool LaunchedServer::running() const {
  std::lock_guard lock(mutex_);
  return !reap_taken_;
}

std::optional<LaunchedServer::End> LaunchedServer::await_end(
    std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  if (!ended_.wait_for(lock, timeout, [this] { return state_ != State::Running; })) {
    return std::nullopt;
  }
  return End{exit_};
}

void LaunchedServer::stop() {
  {
    std::lock_guard lock(mutex_);
    if (reap_taken_) return;
    reap_taken_ = true;
  }
  // Not reaped by anyone else, so the process id is still the server's.
  kill_group_and_reap(pid_);
  {
    std::lock_guard lock(mutex_);
    state_ = State::Stopped;
  }
  ended_.notify_all();
}

void LaunchedServer::report_end() {
  // Returns at once when the exit watch has seen the end; the process stays
  // uncollected, so stop() can still kill it meanwhile.
  (void)platform::await_child_exit(pid_);
  {
    std::lock_guard lock(mutex_);
    if (reap_taken_) return;
    reap_taken_ = true;
  }
  const std::optional<ChildExit> exit = wait_for_child(pid_);
  // Logged before the end is recorded, so the line is out before whatever
  // the readiness wait then reports.
  if (exit) log_app("drovek-server 已退出(" + exit_detail(*exit) + ")");
  bool was_ready;
  {
    std::lock_guard lock(mutex_);
    was_ready = ready_;
  }
  // Told before the end is recorded, so that whoever waits for the end finds
  // it told.
  if (exit && on_exit_) on_exit_({*exit, was_ready});
  {
    std::lock_guard lock(mutex_);
    state_ = exit ? State::Exited : State::Stopped;
    exit_ = exit;
  }
  ended_.notify_all();
}

Result<void> start_io_thread(ServerLaunch launch) {
  std::shared_ptr<LaunchedServer> server = std::move(launch.server);
  Result<UniqueFd, OsError> watch = platform::child_exit_watch(server->pid());
  if (!watch.ok()) {
    // The end is then told by the pipes' end.
    log_app("无法监视 drovek-server 的退出: " + watch.error().text());
  }
  ServerStreams streams{.out = std::move(launch.stdout_pipe),
                        .err = std::move(launch.stderr_pipe),
                        .exit_watch = watch.ok() ? std::move(watch.value()) : UniqueFd()};
  const bool started =
      start_detached_thread([server, streams = std::move(streams),
                             output = std::move(launch.output)]() mutable {
        forward_server_output(
            std::move(streams), [&server] { server->report_end(); }, std::move(output));
      }).ok();
  if (!started) {
    server->stop();
    return Result<void>::failure("无法创建转发 drovek-server 输出的线程");
  }
  return {};
}

ServerClaim::~ServerClaim() {
  if (slot_ == nullptr) return;
  {
    std::lock_guard lock(slot_->mutex_);
    if (slot_->state_ == ServerSlot::State::Launching) slot_->state_ = ServerSlot::State::Open;
  }
  slot_->claim_done_.notify_all();
}

void ServerClaim::fill(std::shared_ptr<LaunchedServer> server) && {
  ServerSlot* slot = std::exchange(slot_, nullptr);
  std::shared_ptr<LaunchedServer> previous;  // ended, let go after the lock
  {
    // The close waits for the claim, so the slot cannot have been closed.
    std::lock_guard lock(slot->mutex_);
    slot->state_ = ServerSlot::State::Open;
    previous = std::exchange(slot->server_, std::move(server));
  }
  slot->claim_done_.notify_all();
}

ServerSlot::~ServerSlot() {
  close();
}

std::optional<ServerClaim> ServerSlot::claim() {
  std::lock_guard lock(mutex_);
  if (state_ != State::Open) return std::nullopt;
  state_ = State::Launching;
  return ServerClaim(this);
}

bool ServerSlot::holds_running_server() const {
  std::lock_guard lock(mutex_);
  return state_ == State::Launching || (server_ && server_->running());
}

void ServerSlot::close() {
  std::shared_ptr<LaunchedServer> taken;
  {
    std::unique_lock lock(mutex_);
    claim_done_.wait(lock, [this] { return state_ != State::Launching; });
    taken = std::move(server_);
    state_ = State::Closed;
  }
  // Killed and reaped as it goes, without the lock.
  if (taken) taken->stop();
}

}  // namespace drovek
