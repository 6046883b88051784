#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/spawn.h"
#include "fake_toolkit.h"
#include "loopback_peer.h"
#include "prefs/prefs.h"
#include "process_fixtures.h"
#include "server/sidecar.h"
#include "shell/shell.h"

namespace drovek {
namespace {

using namespace std::chrono_literals;
using test::read_bytes;
using test::ScopedEnv;
using test::StderrCapture;
using test::TempDir;
using test::write_bytes;
using toolkit::MenuEntry;
using toolkit::TrayEvent;
using toolkit::WindowEvent;

constexpr std::string_view kPrefsTrue = "{\n  \"close_to_tray\": true\n}";
constexpr std::string_view kPrefsFalse = "{\n  \"close_to_tray\": false\n}";

// Answers the identity probe the way this program's server does.
void answer_as_ours(int connection) {
  read_request(connection);
  send_all(connection, "HTTP/1.0 200 OK\r\nServer: drovek\r\n\r\n{\"app\": \"drovek-server\"}");
}

// Answers like some other web server on the port.
void answer_as_foreign(int connection) {
  read_request(connection);
  send_all(connection, "HTTP/1.0 404 Not Found\r\nServer: nginx\r\n\r\nnot here");
}

class ShellTest : public ::testing::Test {
 protected:
  // Every test starts from a loaded cell: no prefs.json, so close_to_tray.
  void SetUp() override { load_prefs(dir.path()); }

  void load_prefs_file(std::string_view text) {
    write_bytes(dir / "prefs.json", text);
    load_prefs(dir.path());
  }
  void use_control_addr(std::string_view addr) {
    write_bytes(dir / "server.toml", "control_addr = \"" + std::string(addr) + "\"\n");
  }
  void use_port(uint16_t port) { use_control_addr("127.0.0.1:" + std::to_string(port)); }

  // Runs the main thread's tasks as they come until `done`.
  bool run_tasks_until(const std::function<bool()>& done) {
    return test::eventually([&] {
      host->run_queued_tasks();
      return done();
    });
  }
  // Runs the tasks until the panel gate has opened a window.
  bool window_opens() {
    return run_tasks_until([&] { return !host->created_windows.empty(); });
  }

  TempDir dir;
  ScopedEnv no_config_override{"DROVEK_SERVER_CONFIG", std::nullopt};
  std::shared_ptr<test::FakeHost> host = std::make_shared<test::FakeHost>(dir.path());
  toolkit::AppHandle app = host->handle();
};

// --- window and run events ---

struct WindowEventCase {
  const char* what;
  std::optional<std::string_view> prefs_file;
  bool switch_first;  // the preference is switched in the tray menu first
  WindowEvent::Kind kind;
  bool cancelled;
  std::vector<std::string> window_calls;
  std::vector<int> exit_requests;
};

TEST_F(ShellTest, WindowEventsFollowThePreferenceAsItIsAtTheClose) {
  const WindowEventCase cases[] = {
      {"close to tray", std::nullopt, false, WindowEvent::Kind::CloseRequested, true, {"hide"}, {}},
      {"close quits", kPrefsFalse, false, WindowEvent::Kind::CloseRequested, false, {}, {0}},
      {"switched to quit", kPrefsTrue, true, WindowEvent::Kind::CloseRequested, false, {}, {0}},
      {"destroyed", kPrefsFalse, false, WindowEvent::Kind::Destroyed, false, {}, {}},
  };
  for (const WindowEventCase& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink((dir / "prefs.json").c_str());
    if (c.prefs_file) write_bytes(dir / "prefs.json", *c.prefs_file);
    load_prefs(dir.path());
    auto case_host = std::make_shared<test::FakeHost>(dir.path());
    const toolkit::AppHandle case_app = case_host->handle();
    if (c.switch_first) handle_menu_event(case_app, "close-to-tray");
    test::FakeWindow window;
    WindowEvent event{c.kind};
    handle_window_event(case_app, window, event);
    EXPECT_EQ(event.cancel_close, c.cancelled);
    EXPECT_EQ(window.calls, c.window_calls);
    EXPECT_EQ(case_host->exit_requests(), c.exit_requests);
  }
}

// Puts a child that waits to be killed into the process-wide slot, as a
// launched server that runs; its pid, or -1.
pid_t hold_a_server_in_the_slot() {
  const pid_t child = ::fork();
  if (child == 0) {
    ::alarm(30);  // so that a broken stop cannot leave it behind for good
    ::pause();
    ::_exit(0);
  }
  if (child < 0) return -1;
  std::optional<SidecarClaim> claim = sidecar_slot().claim();
  if (!claim) {
    kill_and_reap(child);
    return -1;
  }
  std::move(*claim).fill(std::make_shared<LaunchedServer>(child, nullptr));
  return child;
}

TEST(ShellRunEvents, OnlyTheExitEventStopsTheServer) {
  // The child slot stays closed once the exit has begun: a process of its own.
  test::expect_in_own_process([] {
    TempDir dir;
    auto host = std::make_shared<test::FakeHost>(dir.path());
    const pid_t child = hold_a_server_in_the_slot();
    ASSERT_GT(child, 0);

    for (auto event : {toolkit::RunEvent::Ready, toolkit::RunEvent::Reopen}) {
      handle_run_event(host->handle(), event);
      EXPECT_EQ(::kill(child, 0), 0) << "stopped by a run event other than exit";
    }
    handle_run_event(host->handle(), toolkit::RunEvent::Exit);
    // Killed and reaped already: no such child any more.
    int status;
    EXPECT_EQ(::waitpid(child, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    if (::kill(child, 0) == 0) kill_and_reap(child);
  });
}

// --- the tray menu and icon ---

struct MenuCase {
  std::optional<std::string_view> prefs_file;
  bool checked;
};

TEST_F(ShellTest, TrayMenuHasItsEntriesWithTheCheckMarkFromThePreferences) {
  const MenuCase cases[] = {{std::nullopt, true}, {kPrefsTrue, true}, {kPrefsFalse, false}};
  for (const MenuCase& c : cases) {
    ::unlink((dir / "prefs.json").c_str());
    if (c.prefs_file) write_bytes(dir / "prefs.json", *c.prefs_file);
    load_prefs(dir.path());
    Result<toolkit::Menu> menu = build_tray_menu(app);
    ASSERT_TRUE(menu.ok());
    const auto& entries = menu.value().native()->entries;
    const std::vector<MenuEntry> expected = {
        MenuEntry::item("show", "打开面板"),
        MenuEntry::item("open-config", "打开配置文件"),
        MenuEntry::separator(),
        MenuEntry::check_item("close-to-tray", "关闭窗口时最小化到托盘", c.checked),
        MenuEntry::separator(),
        MenuEntry::item("quit", "退出并关闭 drovek-server"),
    };
    EXPECT_EQ(entries, expected) << c.prefs_file.value_or("no prefs.json");
  }
}

TEST_F(ShellTest, TrayIconHasTheTemplateImageTooltipAndMenuAndRoutesItsEvents) {
  Result<toolkit::Menu> menu = build_tray_menu(app);
  ASSERT_TRUE(menu.ok());
  ASSERT_TRUE(build_tray_icon(app, menu.value()).ok());
  ASSERT_EQ(host->tray_icons.size(), 1u);
  const toolkit::TrayIconOptions& icon = host->tray_icons[0];
  EXPECT_EQ(icon.id, "main");
  EXPECT_EQ(icon.image.width, 64u);
  EXPECT_EQ(icon.image.height, 64u);
  EXPECT_EQ(icon.image.pixels.data(), tray_image().pixels.data());
  EXPECT_TRUE(icon.template_image);
  EXPECT_EQ(icon.tooltip, "drovek server");
  EXPECT_EQ(icon.menu, menu.value());

  icon.on_menu_event(app, "quit");
  EXPECT_EQ(host->exit_requests(), std::vector<int>{0});
  auto ours = LoopbackPeer::start(answer_as_ours);
  ASSERT_TRUE(ours);
  use_port(ours->port());
  icon.on_tray_event(app, {TrayEvent::Button::Left, TrayEvent::State::Up});
  EXPECT_TRUE(window_opens());
}

// --- menu actions ---

TEST_F(ShellTest, QuitRequestsExitWithStatusZero) {
  handle_menu_event(app, "quit");
  EXPECT_EQ(host->exit_requests(), std::vector<int>{0});
}

TEST_F(ShellTest, ShowGoesThroughThePanelGateWhichRefusesAForeignService) {
  auto foreign = LoopbackPeer::start(answer_as_foreign);
  ASSERT_TRUE(foreign);
  use_port(foreign->port());
  StderrCapture err;
  handle_menu_event(app, "show");
  EXPECT_TRUE(run_tasks_until([&] { return !err.text().empty(); }));
  EXPECT_EQ(foreign->connections(), 1);
  EXPECT_TRUE(host->created_windows.empty());
  EXPECT_EQ(err.text(), "[drovek-server-app] 端口上不是 drovek-server,拒绝打开面板\n");
}

TEST_F(ShellTest, UnknownEntriesDoNothing) {
  StderrCapture err;
  for (std::string_view id : {"", "Show", "quit ", "about"}) handle_menu_event(app, id);
  EXPECT_TRUE(host->exit_requests().empty());
  EXPECT_TRUE(host->created_windows.empty());
  EXPECT_FALSE(read_bytes(dir / "server.toml"));
  EXPECT_EQ(err.text(), "");
}

TEST_F(ShellTest, PickingCloseToTrayTwiceRestoresTheFirstValue) {
  for (std::string_view first : {kPrefsTrue, kPrefsFalse}) {
    load_prefs_file(first);
    const bool value = first == kPrefsTrue;
    handle_menu_event(app, "close-to-tray");
    EXPECT_EQ(read_close_to_tray(), !value);
    EXPECT_EQ(read_bytes(dir / "prefs.json"), value ? kPrefsFalse : kPrefsTrue);
    handle_menu_event(app, "close-to-tray");
    EXPECT_EQ(read_close_to_tray(), value);
    EXPECT_EQ(read_bytes(dir / "prefs.json"), first);
  }
}

// --- the tray icon's events ---

TEST_F(ShellTest, LeftClickReportedOnReleaseOpensThePanel) {
  auto ours = LoopbackPeer::start(answer_as_ours);
  ASSERT_TRUE(ours);
  use_port(ours->port());
  handle_tray_event(app, {TrayEvent::Button::Left, TrayEvent::State::Up});
  EXPECT_TRUE(window_opens());
  EXPECT_EQ(host->created_windows.size(), 1u);
}

TEST_F(ShellTest, EveryOtherTrayEventIsIgnored) {
  // A probe would reach this peer.
  auto peer = LoopbackPeer::start(answer_as_ours);
  ASSERT_TRUE(peer);
  use_port(peer->port());
  const TrayEvent events[] = {
      {TrayEvent::Button::Left, TrayEvent::State::Down},
      {TrayEvent::Button::Right, TrayEvent::State::Up},
      {TrayEvent::Button::Right, TrayEvent::State::Down},
      {TrayEvent::Button::Middle, TrayEvent::State::Up},
      {TrayEvent::Button::Middle, TrayEvent::State::Down},
  };
  StderrCapture err;
  for (const TrayEvent& event : events) handle_tray_event(app, event);
  EXPECT_TRUE(host->created_windows.empty());
  EXPECT_EQ(peer->connections(), 0);
  EXPECT_EQ(err.text(), "");
}

// --- the panel gate and the main window ---

TEST_F(ShellTest, ThePanelGateRefusesAForeignServiceAndOpensOnOurs) {
  auto ours = LoopbackPeer::start(answer_as_ours);
  auto foreign = LoopbackPeer::start(answer_as_foreign);
  ASSERT_TRUE(ours && foreign);
  use_port(ours->port());
  StderrCapture err;
  open_panel(app);
  ASSERT_TRUE(window_opens());
  EXPECT_EQ(host->created_windows[0].url.text(),
            "http://127.0.0.1:" + std::to_string(ours->port()) + "/");
  EXPECT_EQ(err.text(), "");

  host->windows.clear();
  host->created_windows.clear();
  use_port(foreign->port());
  open_panel(app);
  EXPECT_TRUE(run_tasks_until([&] { return !err.text().empty(); }));
  EXPECT_TRUE(host->created_windows.empty());
  EXPECT_EQ(err.text(), "[drovek-server-app] 端口上不是 drovek-server,拒绝打开面板\n");
  EXPECT_EQ(ours->connections(), 1);
  EXPECT_EQ(foreign->connections(), 1);
}

TEST_F(ShellTest, TheGateProbesOffTheMainThreadOneProbeAtATime) {
  // The peer answers only once the clicks have returned: a probe made on the
  // clicking thread would have given up on it and refused the panel.
  std::promise<void> clicks_done;
  std::shared_future<void> released = clicks_done.get_future().share();
  auto peer = LoopbackPeer::start([released](int connection) {
    read_request(connection);
    released.wait_for(10s);
    send_all(connection, "HTTP/1.0 200 OK\r\n\r\n{\"app\": \"drovek-server\"}");
  });
  ASSERT_TRUE(peer);
  use_port(peer->port());
  for (int i = 0; i < 3; ++i) open_panel(app);
  EXPECT_TRUE(host->created_windows.empty());
  // A task queued now runs before the gate's outcome.
  bool served = false;
  ASSERT_TRUE(app.queue_task([&served] { served = true; }).ok());
  host->run_queued_tasks();
  EXPECT_TRUE(served);
  clicks_done.set_value();
  EXPECT_TRUE(window_opens());
  EXPECT_EQ(peer->connections(), 1);
  // Done: the next click probes again.
  open_panel(app);
  EXPECT_TRUE(run_tasks_until([&] { return peer->connections() == 2; }));
  EXPECT_TRUE(run_tasks_until([&] { return host->windows.at("main")->calls.size() == 4; }));
}

TEST_F(ShellTest, TheWindowTaskOpensOnOursOrNothingAndRefusesAForeignService) {
  const struct {
    ProbeOutcome port;
    bool opens;
    std::string_view log;
  } cases[] = {
      {Ours{}, true, ""},
      {Unreachable{}, true, ""},
      {Foreign{"nginx"}, false, "[drovek-server-app] 端口上不是 drovek-server,拒绝打开面板\n"},
  };
  use_port(9100);
  for (const auto& c : cases) {
    host->windows.clear();
    host->created_windows.clear();
    StderrCapture err;
    open_window_task(app, c.port, false);
    EXPECT_EQ(host->created_windows.size(), c.opens ? 1u : 0u) << c.log;
    EXPECT_EQ(err.text(), c.log);
  }
}

TEST_F(ShellTest, AfterARelaunchAnExistingWindowLoadsTheDashboardAfresh) {
  use_port(9100);
  ASSERT_TRUE(show_main_window(app).ok());
  open_window_task(app, Ours{}, false);
  EXPECT_EQ(host->windows.at("main")->calls,
            (std::vector<std::string>{"return_to_origin", "show", "unminimize", "set_focus"}));
  host->windows.at("main")->calls.clear();
  open_window_task(app, Ours{}, true);
  EXPECT_EQ(host->windows.at("main")->calls,
            (std::vector<std::string>{"load_home", "return_to_origin", "show", "unminimize",
                                      "set_focus"}));
}

struct WindowUrlCase {
  std::optional<std::string_view> control_addr;
  std::string_view url;
};

TEST_F(ShellTest, CreatesTheMainWindowOnTheDashboardAddress) {
  const WindowUrlCase cases[] = {
      {std::nullopt, "http://127.0.0.1:9009/"},
      {"0.0.0.0:7000", "http://127.0.0.1:7000/"},
      {"[::]:9009", "http://[::1]:9009/"},
  };
  for (const WindowUrlCase& c : cases) {
    host->windows.clear();
    host->created_windows.clear();
    if (c.control_addr) use_control_addr(*c.control_addr);
    ASSERT_TRUE(show_main_window(app).ok());
    const toolkit::WindowOptions expected{
        .label = "main",
        .url = *toolkit::Url::parse(c.url),
        .title = "drovek server",
        .inner_size = {1200, 780},
        .min_inner_size = {960, 600},
        .centered = true,
    };
    ASSERT_EQ(host->created_windows.size(), 1u);
    EXPECT_TRUE(host->created_windows[0] == expected) << c.url;
    EXPECT_EQ(host->created_windows[0].url.text(), c.url);
  }
}

TEST_F(ShellTest, ShowsAnExistingWindowInOrderWithoutReloadingIt) {
  use_port(unused_port());
  ASSERT_TRUE(show_main_window(app).ok());
  // A changed address does not reach the existing window.
  use_port(unused_port());
  ASSERT_TRUE(show_main_window(app).ok());
  EXPECT_EQ(host->created_windows.size(), 1u);
  EXPECT_EQ(host->windows.at("main")->calls,
            (std::vector<std::string>{"return_to_origin", "show", "unminimize", "set_focus"}));
}

TEST_F(ShellTest, EachCallerLogsAFailedWindowCreationItsOwnWay) {
  auto ours = LoopbackPeer::start(answer_as_ours);
  ASSERT_TRUE(ours);
  use_port(ours->port());
  StderrCapture err;
  host->window_error = "no web view";
  open_window_task(app, Ours{}, false);
  host->window_error = "no web view";
  open_panel(app);
  EXPECT_TRUE(run_tasks_until([&] { return !host->window_error; }));
  EXPECT_EQ(err.text(),
            "[drovek-server-app] 打开窗口失败: no web view\n"
            "[drovek-server-app] 打开面板失败: no web view\n");
  EXPECT_TRUE(host->created_windows.empty());
}

// --- setup ---

TEST_F(ShellTest, SetupLoadsPrefsBuildsTheTrayAndThenStartsSupervision) {
  load_prefs_file(R"({"close_to_tray": false})");
  use_port(unused_port());
  std::promise<SupervisionHost> started;
#ifdef __GLIBC__
  size_t stack_size = 0;
#endif
  const auto supervise = [&](const SupervisionHost& supervision) {
#ifdef __GLIBC__
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &stack_size);
      pthread_attr_destroy(&attr);
    }
#endif
    started.set_value(supervision);
  };
  ASSERT_TRUE(setup_app(app, supervise).ok());

  ASSERT_EQ(host->tray_icons.size(), 1u);
  const auto& entries = host->tray_icons[0].menu.native()->entries;
  EXPECT_FALSE(entries.at(3).checked);

  auto supervision = started.get_future();
  ASSERT_EQ(supervision.wait_for(10s), std::future_status::ready);
  const SupervisionHost given = supervision.get();
#ifdef __GLIBC__
  EXPECT_GE(stack_size, 2u * 1024 * 1024);
#endif
  EXPECT_EQ(given.config_dir, dir.path());
  EXPECT_EQ(given.slot, &sidecar_slot());
  // Its report reaches the main thread as the window task.
  EXPECT_TRUE(host->created_windows.empty());
  EXPECT_TRUE(given.queue_window_task().ok());
  EXPECT_TRUE(window_opens());
  EXPECT_TRUE(run_tasks_until([] { return !supervision_running(); }));
  // A server that ends by itself is told on the main thread.
  given.on_server_exit({{ChildExit::Kind::Code, 3}, true});
  EXPECT_TRUE(host->notifications.empty());
  EXPECT_TRUE(run_tasks_until([&] { return !host->notifications.empty(); }));
  EXPECT_EQ(host->notifications,
            (std::vector<toolkit::Notification>{
                {"drovek-server 已退出", "退出码 3。从托盘菜单选择“打开面板”可重新启动。"}}));
}

TEST(ServerExitNotification, SaysWhetherTheServerStoppedWorkingOrNeverStarted) {
  const struct {
    ServerExit exit;
    toolkit::Notification shown;
  } cases[] = {
      {{{ChildExit::Kind::Code, 3}, true},
       {"drovek-server 已退出", "退出码 3。从托盘菜单选择“打开面板”可重新启动。"}},
      {{{ChildExit::Kind::Signal, 9}, true},
       {"drovek-server 已退出", "信号 9。从托盘菜单选择“打开面板”可重新启动。"}},
      {{{ChildExit::Kind::Code, 1}, false},
       {"drovek-server 未能启动", "在就绪前退出了(退出码 1)。"}},
      {{{ChildExit::Kind::Signal, 6}, false},
       {"drovek-server 未能启动", "在就绪前退出了(信号 6)。"}},
  };
  for (const auto& c : cases) EXPECT_EQ(server_exit_notification(c.exit), c.shown);
}

// --- bringing the server back ---

// Supervision as the application runs it, reduced to its report: counts its
// runs and may be held until released.
struct FakeSupervision {
  std::atomic<int> runs = 0;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();

  SupervisionEntry entry() {
    return [this](const SupervisionHost& host) {
      ++runs;
      released.wait_for(10s);
      (void)host.queue_window_task();
    };
  }
};

TEST_F(ShellTest, NothingAnsweringAndNoServerOfOursBringsTheServerBack) {
  use_port(unused_port());
  FakeSupervision supervision;
  supervision.release.set_value();
  ASSERT_TRUE(setup_app(app, supervision.entry()).ok());
  ASSERT_TRUE(window_opens());
  ASSERT_TRUE(run_tasks_until([] { return !supervision_running(); }));
  EXPECT_EQ(supervision.runs, 1);

  StderrCapture err;
  open_panel(app);
  ASSERT_TRUE(run_tasks_until([&] { return supervision.runs == 2; }));
  EXPECT_EQ(err.text(), "[drovek-server-app] 重新启动 drovek-server\n");
  // Its report shows the window it finds, loaded afresh.
  EXPECT_TRUE(run_tasks_until([] { return !supervision_running(); }));
  EXPECT_EQ(host->created_windows.size(), 1u);
  EXPECT_EQ(host->windows.at("main")->calls,
            (std::vector<std::string>{"load_home", "return_to_origin", "show", "unminimize",
                                      "set_focus"}));
}

TEST_F(ShellTest, WhileSupervisionRunsAClickShowsTheWindowAndStartsNothing) {
  auto peer = LoopbackPeer::start(answer_as_ours);
  ASSERT_TRUE(peer);
  use_port(peer->port());
  FakeSupervision supervision;
  ASSERT_TRUE(setup_app(app, supervision.entry()).ok());
  ASSERT_TRUE(test::eventually([&] { return supervision.runs == 1; }));
  // No window yet: nothing to show, nothing probed.
  open_panel(app);
  host->run_queued_tasks();
  EXPECT_TRUE(host->created_windows.empty());
  ASSERT_TRUE(show_main_window(app).ok());
  host->windows.at("main")->calls.clear();
  open_panel(app);
  host->run_queued_tasks();
  EXPECT_EQ(host->windows.at("main")->calls,
            (std::vector<std::string>{"return_to_origin", "show", "unminimize", "set_focus"}));
  EXPECT_EQ(peer->connections(), 0);
  supervision.release.set_value();
  EXPECT_TRUE(run_tasks_until([] { return !supervision_running(); }));
  EXPECT_EQ(supervision.runs, 1);
}

// --- a hidden start ---

TEST_F(ShellTest, AHiddenStartEndsInTheTrayUntilThePanelIsAskedFor) {
  auto peer = LoopbackPeer::start(answer_as_ours);
  ASSERT_TRUE(peer);
  use_port(peer->port());
  FakeSupervision supervision;
  supervision.release.set_value();
  ASSERT_TRUE(setup_app(app, supervision.entry(), StartWindow::Hidden).ok());
  ASSERT_TRUE(run_tasks_until([] { return !supervision_running(); }));
  EXPECT_EQ(host->tray_icons.size(), 1u);
  EXPECT_TRUE(host->created_windows.empty());

  open_panel(app);
  EXPECT_TRUE(window_opens());
  EXPECT_EQ(supervision.runs, 1);
}

TEST_F(ShellTest, APanelAskedForWhileAHiddenStartRunsOpensAtItsEnd) {
  use_port(unused_port());
  FakeSupervision supervision;
  ASSERT_TRUE(setup_app(app, supervision.entry(), StartWindow::Hidden).ok());
  ASSERT_TRUE(test::eventually([&] { return supervision.runs == 1; }));
  open_panel(app);
  host->run_queued_tasks();
  EXPECT_TRUE(host->created_windows.empty());
  supervision.release.set_value();
  EXPECT_TRUE(window_opens());
  EXPECT_TRUE(run_tasks_until([] { return !supervision_running(); }));
  EXPECT_EQ(supervision.runs, 1);
}

TEST(ShellRelaunch, AServerOfOursThatRunsButDoesNotAnswerIsNotLaunchedAgain) {
  // The process-wide slot must hold a server: a process of its own.
  test::expect_in_own_process([] {
    TempDir dir;
    write_bytes(dir / "server.toml",
                "control_addr = \"127.0.0.1:" + std::to_string(unused_port()) + "\"\n");
    load_prefs(dir.path());
    auto host = std::make_shared<test::FakeHost>(dir.path());
    const toolkit::AppHandle app = host->handle();
    ASSERT_GT(hold_a_server_in_the_slot(), 0);
    StderrCapture err;
    open_panel(app);
    EXPECT_TRUE(test::eventually([&] {
      host->run_queued_tasks();
      return !host->created_windows.empty();
    }));
    EXPECT_EQ(err.text(), "");
    stop_sidecar();
  });
}

TEST_F(ShellTest, AFailingSetupStepEndsSetupAndNoSupervisionStarts) {
  for (bool menu_fails : {true, false}) {
    (menu_fails ? host->menu_error : host->tray_error) = "no tray here";
    // A supervision thread would hold a copy of the token until released.
    std::promise<void> release;
    auto token = std::make_shared<int>();
    const auto supervise = [token, released = release.get_future().share()](
                               const SupervisionHost&) { released.wait(); };
    const Result<void> set_up = setup_app(app, supervise);
    ASSERT_FALSE(set_up.ok());
    EXPECT_EQ(set_up.message(), "Failed to setup app: no tray here");
    EXPECT_EQ(token.use_count(), 2) << "a supervision thread was started";
    release.set_value();
  }
  EXPECT_TRUE(host->tray_icons.empty());
}

}  // namespace
}  // namespace drovek
