#include "server/supervise.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lines.h"
#include "platform/platform.h"
#include "platform/spawn.h"
#include "process_fixtures.h"
#include "server/launched_server.h"
#include "server/probe.h"
#include "unused_port.h"

extern char** environ;

namespace drovek {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::lines_of;
using test::ScopedEnv;
using test::StderrCapture;
using test::TempDir;

const std::string kStandin = STANDIN_PATH;

// 127.0.0.1 at the port.
sockaddr_in loopback(uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  return addr;
}

// A configuration directory of its own whose server.toml names a free port.
struct Scene {
  Scene() {
    ::unsetenv("DROVEK_SERVER_CONFIG");
    test::write_bytes(config_path, "control_addr = \"127.0.0.1:" + std::to_string(port) + "\"\n");
  }

  SupervisionHost host(SidecarSearch search, ReadyTiming timing = {2s, 20ms}) {
    return {.config_dir = dir.path(),
            .on_launched =
                [this](const std::string& url, std::shared_ptr<const RecentOutput> output) {
                  std::lock_guard lock(mutex);
                  launches.emplace_back(url, std::move(output));
                },
            .queue_report = [this](const SupervisionReport& report) { return record(report); },
            .sidecar_search = std::move(search),
            .ready_timing = timing,
            .slot = &slot,
            .on_server_exit = [this](const ServerExit& exit) { record_exit(exit); }};
  }
  // Discovery that finds nothing.
  SidecarSearch no_sidecar() const { return {std::nullopt, std::nullopt, dir.path()}; }
  SidecarSearch standin() const { return {kStandin, std::nullopt, dir.path()}; }

  Result<void> record(const SupervisionReport& report) {
    {
      std::lock_guard lock(mutex);
      reports.push_back(report);
    }
    if (report_error) return Result<void>::failure(*report_error);
    return {};
  }
  std::vector<SupervisionReport> reported() {
    std::lock_guard lock(mutex);
    return reports;
  }
  // The report of each outcome, about the scene's address.
  std::vector<SupervisionReport> reports_of(BringUpOutcome outcome) const {
    return {{std::move(outcome), address}};
  }
  std::vector<std::pair<std::string, std::shared_ptr<const RecentOutput>>> launched() {
    std::lock_guard lock(mutex);
    return launches;
  }

  void record_exit(const ServerExit& exit) {
    std::lock_guard lock(mutex);
    exits.push_back(exit);
  }
  std::vector<ServerExit> reported_exits() {
    std::lock_guard lock(mutex);
    return exits;
  }

  // The scene's own, so that each test starts with a slot never closed.
  ServerSlot slot;
  TempDir dir;
  const uint16_t port = unused_port();
  const std::string config_path = dir / "server.toml";
  const std::string url = "http://127.0.0.1:" + std::to_string(port);
  const DashboardAddress address = dashboard_address_from("127.0.0.1:" + std::to_string(port));
  const std::string pidfile = dir / "standin.pid";
  std::optional<std::string> report_error;
  std::mutex mutex;
  std::vector<SupervisionReport> reports;
  std::vector<std::pair<std::string, std::shared_ptr<const RecentOutput>>> launches;
  std::vector<ServerExit> exits;
};

// Starts the stand-in ourselves, as a server that was running before the
// shell, and waits until it listens. Its output goes to the null device.
pid_t start_standin(const Scene& scene) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  char* const argv[] = {const_cast<char*>(kStandin.c_str()),
                        const_cast<char*>(scene.config_path.c_str()), nullptr};
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, kStandin.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  const SocketAddr addr = SocketAddr::v4({127, 0, 0, 1}, scene.port);
  EXPECT_TRUE(
      eventually([&] { return !std::holds_alternative<Unreachable>(probe_instance(addr)); }));
  return pid;
}

// The pid the stand-in launched by the shell wrote into its pid file.
pid_t standin_pid(const Scene& scene) {
  pid_t pid = -1;
  EXPECT_TRUE(eventually([&] {
    const std::string text = test::read_bytes(scene.pidfile).value_or("");
    if (text.empty() || text.back() != '\n') return false;
    pid = static_cast<pid_t>(std::stol(text));
    return true;
  }));
  return pid;
}

// No child of this process is left, running or unreaped.
void expect_no_children() {
  int status;
  errno = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

const std::string kNotReady = "[drovek-server-app] 后端未就绪: ";

TEST(SuperviseServer, ReusesARunningServerAndLeavesItRunningAtExit) {
  Scene scene;
  const pid_t running = start_standin(scene);
  {
    StderrCapture stderr_capture;
    supervise_server(scene.host(scene.no_sidecar()));
    EXPECT_EQ(stderr_capture.text(), "");
  }
  EXPECT_EQ(scene.reported(), scene.reports_of(Ready{}));
  // Nothing went into the slot, so the exit leaves the server running.
  scene.slot.close();
  int status;
  EXPECT_EQ(::waitpid(running, &status, WNOHANG), 0) << "the running server was stopped";
  kill_and_reap(running);
}

TEST(SuperviseServer, LaunchesNothingWhenAnotherServiceHoldsThePort) {
  Scene scene;
  pid_t foreign;
  {
    ScopedEnv foreign_name("DROVEK_STANDIN_FOREIGN", "nginx-test");
    foreign = start_standin(scene);
  }
  std::string text;
  {
    StderrCapture stderr_capture;
    supervise_server(scene.host(scene.standin()));
    text = stderr_capture.text();
  }
  EXPECT_EQ(text, "[drovek-server-app] " + scene.url +
                      " 上的不是 drovek-server(nginx-test)(可能有别的服务占了这个端口)"
                      ";不打开窗口(托盘还在,可从菜单退出)\n");
  EXPECT_EQ(scene.reported(),
            scene.reports_of(PortTaken{scene.url + " 上的不是 drovek-server(nginx-test)"
                                                   "(可能有别的服务占了这个端口)"}));
  kill_and_reap(foreign);
  expect_no_children();  // and nothing was launched
}

TEST(SuperviseServer, ReportsWhatKeptTheServerFromStarting) {
  {
    Scene scene;
    StderrCapture stderr_capture;
    supervise_server(scene.host(scene.no_sidecar()));
    EXPECT_EQ(stderr_capture.text(),
              kNotReady +
                  "找不到 drovek-server 可执行文件;用 DROVEK_SERVER_BIN=/path/to/drovek-server "
                  "指定,或先跑 scripts/prepare-sidecar.sh\n");
    EXPECT_EQ(scene.reported(),
              scene.reports_of(NotReady{"找不到 drovek-server 可执行文件;用 "
                                        "DROVEK_SERVER_BIN=/path/to/drovek-server 指定,或先跑 "
                                        "scripts/prepare-sidecar.sh"}));
  }
  {
    // Discovery does not look at execute permission; the launch fails.
    Scene scene;
    const std::string program = scene.dir / "drovek-server";
    test::write_bytes(program, "#!/bin/sh\n");
    ASSERT_EQ(::chmod(program.c_str(), 0644), 0);
    scene.report_error = "event loop gone";
    StderrCapture stderr_capture;
    supervise_server(scene.host({program, std::nullopt, scene.dir.path()}));
    EXPECT_EQ(stderr_capture.text(), kNotReady + "启动 " + program +
                                         " 失败: Permission denied (os error 13)\n" +
                                         "[drovek-server-app] 无法调度主线程: event loop gone\n");
    EXPECT_EQ(scene.reported().size(), 1u);
  }
  {
    // The configuration cannot be written: no probe, no launch.
    Scene scene;
    ::unlink(scene.config_path.c_str());
    ASSERT_EQ(::mkdir(scene.config_path.c_str(), 0755), 0);
    StderrCapture stderr_capture;
    supervise_server(scene.host(scene.standin()));
    EXPECT_EQ(stderr_capture.text(),
              kNotReady + "无法写入 " + scene.config_path + ": Is a directory (os error 21)\n");
    // With no file to read, the address is the default one.
    EXPECT_EQ(scene.reported(),
              (std::vector<SupervisionReport>{
                  {NotReady{"无法写入 " + scene.config_path + ": Is a directory (os error 21)"},
                   dashboard_address_from(std::nullopt)}}));
  }
  expect_no_children();
}

TEST(SuperviseServer, LaunchesTheServerForwardsItsOutputAndStopsItAtExit) {
  Scene scene;
  ScopedEnv out("DROVEK_STANDIN_STDOUT", "out one\\r\\n");
  ScopedEnv err("DROVEK_STANDIN_STDERR", "err \\xE4\\xB8\\xAD\\n");
  ScopedEnv pidfile("DROVEK_STANDIN_PIDFILE", scene.pidfile);
  StderrCapture stderr_capture;
  supervise_server(scene.host(scene.standin(), {10s, 20ms}));
  EXPECT_EQ(scene.reported(), scene.reports_of(Ready{}));
  const pid_t pid = standin_pid(scene);
  const auto has_line = [&](const std::string& line) {
    return eventually([&] { return stderr_capture.text().find(line + "\n") != std::string::npos; });
  };
  EXPECT_TRUE(has_line("[drovek-server] out one")) << stderr_capture.text();
  EXPECT_TRUE(has_line("[drovek-server] err \xE4\xB8\xAD")) << stderr_capture.text();
  // Told once, with where its output is kept as it is forwarded.
  const auto launched = scene.launched();
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0].first, scene.url);
  const std::string kept = launched[0].second->text();
  EXPECT_NE(kept.find("out one"), std::string::npos) << kept;
  EXPECT_NE(kept.find("err \xE4\xB8\xAD"), std::string::npos) << kept;

  scene.slot.close();
  EXPECT_EQ(::kill(pid, 0), -1);
  expect_no_children();
  // Ready is reported by no line: all there is comes from the server.
  for (const std::string& line : lines_of(stderr_capture.text())) {
    EXPECT_TRUE(line.starts_with("[drovek-server] ")) << line;
  }
}

TEST(SuperviseServer, ReportsAServerThatIsNotReadyInTime) {
  Scene scene;
  ScopedEnv delay("DROVEK_STANDIN_DELAY_MS", "60000");
  {
    StderrCapture stderr_capture;
    supervise_server(scene.host(scene.standin(), {300ms, 50ms}));
    EXPECT_EQ(stderr_capture.text(), kNotReady + "drovek-server 在 300ms 内没有在 " + scene.url +
                                         " 上就绪(端口上没有监听)\n");
  }
  EXPECT_EQ(scene.reported().size(), 1u);
  scene.slot.close();
  expect_no_children();
}

TEST(SuperviseServer, ExitDuringTheReadinessWaitStopsTheServer) {
  Scene scene;
  ScopedEnv delay("DROVEK_STANDIN_DELAY_MS", "60000");
  ScopedEnv pidfile("DROVEK_STANDIN_PIDFILE", scene.pidfile);
  std::thread supervision([&] { supervise_server(scene.host(scene.standin(), {1500ms, 20ms})); });
  const pid_t pid = standin_pid(scene);

  // Listen on the port ourselves: a probe that reaches us comes from the
  // readiness wait, which begins only once the child is in the slot.
  auto listening = platform::cloexec_socket(AF_INET);
  ASSERT_TRUE(listening.ok());
  const int listener = listening.value().release();
  const int on = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const sockaddr_in addr = loopback(scene.port);
  EXPECT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(::listen(listener, 8), 0);
  pollfd wait{listener, POLLIN, 0};
  EXPECT_EQ(::poll(&wait, 1, 2000), 1) << "no probe came";
  ::close(listener);

  StderrCapture stderr_capture;
  scene.slot.close();
  // Killed and reaped by the stop itself.
  int status;
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_EQ(::kill(pid, 0), -1);
  // The wait ends with it: no report, no window.
  supervision.join();
  EXPECT_TRUE(scene.reported().empty());
  EXPECT_EQ(stderr_capture.text(), "");
  EXPECT_TRUE(scene.reported_exits().empty());
  expect_no_children();
}

TEST(SuperviseServer, LaunchesNothingOnceTheExitHasBegun) {
  Scene scene;
  ScopedEnv delay("DROVEK_STANDIN_DELAY_MS", "60000");  // so that it writes nothing
  scene.slot.close();                                   // the exit has begun
  StderrCapture stderr_capture;
  supervise_server(scene.host(scene.standin(), {10s, 20ms}));
  // No launch, no report and no wait.
  EXPECT_EQ(stderr_capture.text(), "");
  EXPECT_TRUE(scene.reported().empty());
  EXPECT_TRUE(scene.launched().empty());
  expect_no_children();
}

// Whether the process is there and not a zombie; a process that is not our
// child is reaped by someone else, or by nobody.
bool running(pid_t pid) {
  FILE* ps = ::popen(("ps -o stat= -p " + std::to_string(pid)).c_str(), "r");
  if (ps == nullptr) return true;
  char state[16] = "";
  const bool listed = std::fgets(state, sizeof state, ps) != nullptr;
  ::pclose(ps);
  return listed && state[0] != 'Z';
}

struct EarlyEnd {
  const char* what;
  std::vector<std::pair<const char*, const char*>> env;
  bool kill_it;  // killed by the test rather than ending by itself
  ChildExit exit;
  const char* detail;
  int lines = 0;  // numbered lines it writes first
};

void server_ending_before_it_is_ready_ends_the_wait(const EarlyEnd& c) {
  Scene scene;
  std::vector<std::unique_ptr<ScopedEnv>> env;
  for (const auto& [name, value] : c.env) env.push_back(std::make_unique<ScopedEnv>(name, value));
  ScopedEnv pidfile("DROVEK_STANDIN_PIDFILE", scene.pidfile);
  ScopedEnv lines_first("DROVEK_STANDIN_LINES", std::to_string(c.lines));
  StderrCapture stderr_capture;
  const auto start = std::chrono::steady_clock::now();
  std::thread supervision([&] { supervise_server(scene.host(scene.standin(), {20s, 20ms})); });
  const pid_t pid = standin_pid(scene);
  if (c.kill_it && pid > 0) ::kill(pid, SIGKILL);
  supervision.join();
  ASSERT_GT(pid, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // Reaped by the watch, at once; the window opens all the same.
  expect_no_children();
  EXPECT_EQ(scene.reported(),
            scene.reports_of(
                NotReady{"drovek-server 在就绪前退出了(" + std::string(c.detail) + ")", c.exit}));
  const std::string exited =
      std::string("[drovek-server-app] drovek-server 已退出(") + c.detail + ")";
  const std::string not_ready = kNotReady + "drovek-server 在就绪前退出了(" + c.detail + ")";
  // Every line of the server first, then its exit, then the verdict.
  std::vector<std::string> expected;
  for (int i = 1; i <= c.lines; ++i)
    expected.push_back("[drovek-server] line " + std::to_string(i));
  expected.insert(expected.end(), {exited, not_ready});
  const std::vector<std::string> lines = lines_of(stderr_capture.text());
  EXPECT_TRUE(lines == expected) << "out of order: " << lines.size() << " lines, "
                                 << stderr_capture.text().substr(
                                        stderr_capture.text().size() -
                                        std::min<size_t>(300, stderr_capture.text().size()));
  EXPECT_EQ(scene.reported_exits(), (std::vector<ServerExit>{{c.exit, false}}));
  // What it wrote last, to show with its end.
  std::string last;
  for (int i = std::max(1, c.lines - 29); i <= c.lines; ++i) {
    last += (last.empty() ? "line " : "\nline ") + std::to_string(i);
  }
  const auto launched = scene.launched();
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0].second->text(), last);
  scene.slot.close();  // nothing left to stop or to report
  EXPECT_EQ(lines_of(stderr_capture.text()).size(), expected.size());
}

TEST(SuperviseServer, AServerThatEndsBeforeItIsReadyEndsTheWaitAtOnce) {
  const EarlyEnd cases[] = {
      {"writes many lines and exits",
       {{"DROVEK_STANDIN_EXIT_AFTER_MS", "0"},
        {"DROVEK_STANDIN_EXIT_CODE", "3"},
        {"DROVEK_STANDIN_PIPE_BYTES", "1048576"}},
       false,
       {ChildExit::Kind::Code, 3},
       "退出码 3",
       200'000},
      {"is killed",
       {{"DROVEK_STANDIN_DELAY_MS", "60000"}},
       true,
       {ChildExit::Kind::Signal, 9},
       "信号 9"},
  };
  for (const EarlyEnd& c : cases) {
    SCOPED_TRACE(c.what);
    server_ending_before_it_is_ready_ends_the_wait(c);
  }
}

TEST(SuperviseServer, AServerThatEndsLaterIsReapedAtOnceAndReported) {
  Scene scene;
  ScopedEnv pidfile("DROVEK_STANDIN_PIDFILE", scene.pidfile);
  StderrCapture stderr_capture;
  supervise_server(scene.host(scene.standin(), {10s, 20ms}));
  ASSERT_EQ(scene.reported(), scene.reports_of(Ready{}));
  const pid_t pid = standin_pid(scene);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  const std::string exited = "[drovek-server-app] drovek-server 已退出(信号 9)\n";
  EXPECT_TRUE(eventually([&] { return stderr_capture.text().find(exited) != std::string::npos; }))
      << stderr_capture.text();
  expect_no_children();
  EXPECT_EQ(scene.reported_exits(),
            (std::vector<ServerExit>{{{ChildExit::Kind::Signal, 9}, true}}));
  // Ended: the slot may take the next launch.
  EXPECT_FALSE(scene.slot.holds_running_server());
  scene.slot.close();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(stderr_capture.text().find(exited), stderr_capture.text().rfind(exited));
}

TEST(SuperviseServer, StopEndsEveryProcessOfTheServersGroupAndReportsNoExit) {
  Scene scene;
  // A wrapper that starts the server as a child of its own, without exec.
  const std::string wrapper = scene.dir / "wrapper.sh";
  test::write_bytes(wrapper, "#!/bin/sh\n'" + kStandin + "' \"$@\"\nexit 0\n");
  ASSERT_EQ(::chmod(wrapper.c_str(), 0755), 0);
  ScopedEnv pidfile("DROVEK_STANDIN_PIDFILE", scene.pidfile);
  StderrCapture stderr_capture;
  supervise_server(scene.host({wrapper, std::nullopt, scene.dir.path()}, {10s, 20ms}));
  ASSERT_EQ(scene.reported(), scene.reports_of(Ready{}));
  const pid_t server = standin_pid(scene);
  ASSERT_GT(server, 0);
  ASSERT_TRUE(running(server));

  scene.slot.close();
  expect_no_children();  // the wrapper, reaped
  EXPECT_TRUE(eventually([&] { return !running(server); })) << "the wrapper's child outlived it";
  EXPECT_EQ(probe_instance(SocketAddr::v4({127, 0, 0, 1}, scene.port)),
            ProbeOutcome(Unreachable{}));
  // An orderly stop is no exit to report.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(stderr_capture.text().find("已退出"), std::string::npos) << stderr_capture.text();
}

}  // namespace
}  // namespace drovek
