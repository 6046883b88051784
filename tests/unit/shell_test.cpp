/*
 * Drives the tray, the panel gate, the main window and supervision against a fake toolkit host
 * that records what is asked of it, with loopback peers on the port and forked children in place
 * of a server. Tasks queued for the main thread run when a test runs them, directly or through
 * run_tasks_until, so the test decides when an outcome arrives. Files in a temporary directory
 * choose the address and the preference. Expectations read the recorded windows, calls, pages and
 * notifications, the shell's own fields and captured standard error.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fake_toolkit.h"
#include "loopback_peer.h"
#include "platform/spawn.h"
#include "prefs/prefs.h"
#include "process_fixtures.h"
#include "server/launched_server.h"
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

// Byte for byte what switching the preference writes, with no line feed at the end; the test that
// switches it twice compares the file with these two texts.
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

// Gives each test a shell of its own on an empty configuration directory, with helpers that write
// its files and run queued tasks. The test's thread plays the main thread, so handlers are called
// on it directly.
class ShellTest : public ::testing::Test {
 protected:
  // Every test starts from a loaded cell: no prefs.json, so close_to_tray.
  // A found server is not watched unless a test asks.
  void SetUp() override {
    shell->prefs.load_prefs(dir.path());
    // The watch still starts when a found server's dashboard is shown; an hour between its probes
    // keeps them out of the connection counts that tests compare.
    shell->watch_interval = 1h;
  }
  void TearDown() override {
    // There is no watch unless a found server's dashboard is up, hence the check. It is stopped
    // here while the shell and the host still exist.
    if (shell->watch) shell->watch->stop();
  }

  void load_prefs_file(std::string_view text) {
    write_bytes(dir / "prefs.json", text);
    shell->prefs.load_prefs(dir.path());
  }
  void use_control_addr(std::string_view addr) {
    // Rewrites the file and tells the shell nothing. address() works the address out again at each
    // call, so a test can move the server midway by calling this.
    write_bytes(dir / "server.toml", "control_addr = \"" + std::string(addr) + "\"\n");
  }
  void use_port(uint16_t port) { use_control_addr("127.0.0.1:" + std::to_string(port)); }

  // Runs the main thread's tasks as they come until `done`.
  bool run_tasks_until(const std::function<bool()>& done) {
    // Each round runs the tasks before it asks done, so a condition that a queued task makes true
    // is seen in that same round. Without success it gives up after the ten seconds that
    // eventually allows by default.
    return test::eventually([&] {
      host->run_queued_tasks();
      return done();
    });
  }
  // Runs the tasks until the panel gate has opened a window.
  bool window_opens() {
    // The record keeps its entries until a test clears it, so after an earlier window this holds
    // at once and proves nothing about a new one.
    return run_tasks_until([&] { return !host->created_windows.empty(); });
  }
  DashboardAddress address() const { return dashboard_address(dir.path()); }
  std::string url() const { return address().url; }
  // Throws when there is no main window, so one must have been created first. The reference leads
  // into the window's own record, which lets a test clear it between steps; it does not survive
  // clearing host->windows.
  std::vector<std::string>& window_calls() { return host->windows.at("main")->calls; }
  std::vector<toolkit::StatusPage>& window_pages() { return host->windows.at("main")->pages; }

  // The order of these members matters: host is built from dir and shell, and app from host.
  // Destruction runs the other way, so the directory goes last.
  TempDir dir;
  // Takes the variable out of the environment for the test, so that a value set outside cannot
  // compete with the server.toml in dir.
  ScopedEnv no_config_override{"DROVEK_SERVER_CONFIG", std::nullopt};
  std::shared_ptr<Shell> shell = std::make_shared<Shell>();
  std::shared_ptr<test::FakeHost> host = std::make_shared<test::FakeHost>(dir.path(), shell);
  toolkit::AppHandle app = host->handle();
};

// --- window and run events ---

struct WindowEventCase {
  // One event, the state before it and what has to follow: whether the close is cancelled, the
  // calls made on the window, and the exit statuses requested.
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
    // A fresh shell and host for each case, so that exit requests and a switched preference do not
    // carry over. The preferences are loaded once the file is in its final state for the case.
    auto case_shell = std::make_shared<Shell>();
    case_shell->prefs.load_prefs(dir.path());
    auto case_host = std::make_shared<test::FakeHost>(dir.path(), case_shell);
    const toolkit::AppHandle case_app = case_host->handle();
    // The file says true and the switch makes it false, so the close that follows quits. A value
    // remembered from the start would hide the window instead.
    if (c.switch_first) handle_menu_event(case_app, "close-to-tray");
    test::FakeWindow window;
    WindowEvent event{c.kind};
    handle_window_event(case_app, window, event);
    EXPECT_EQ(event.cancel_close, c.cancelled);
    EXPECT_EQ(window.calls, c.window_calls);
    EXPECT_EQ(case_host->exit_requests(), c.exit_requests);
  }
}

// Puts a child that waits to be killed into the slot, as a launched server
// that runs; its pid, or -1.
pid_t hold_a_server_in(ServerSlot& slot) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::alarm(30);  // so that a broken stop cannot leave it behind for good
    ::pause();
    ::_exit(0);
  }
  if (child < 0) return -1;
  std::optional<ServerClaim> claim = slot.claim();
  // Without a claim nothing would own the child, so it is killed and reaped here before the
  // failure is reported.
  if (!claim) {
    kill_and_reap(child);
    return -1;
  }
  // Filling uses up the claim and hands the child to the slot; from then on, stopping the server
  // through the slot is what kills and reaps it.
  std::move(*claim).fill(std::make_shared<LaunchedServer>(child, nullptr));
  return child;
}

TEST_F(ShellTest, OnlyTheExitEventStopsTheServer) {
  const pid_t child = hold_a_server_in(shell->sidecar_child);
  ASSERT_GT(child, 0);

  for (auto event : {toolkit::RunEvent::Ready, toolkit::RunEvent::Reopen}) {
    handle_run_event(app, event);
    // Signal 0 delivers nothing and only asks whether the process exists. A dead child that nobody
    // has reaped would pass too, which is why the end of the test asks waitpid.
    EXPECT_EQ(::kill(child, 0), 0) << "stopped by a run event other than exit";
  }
  handle_run_event(app, toolkit::RunEvent::Exit);
  // Killed and reaped already: no such child any more.
  int status;
  EXPECT_EQ(::waitpid(child, &status, WNOHANG), -1);
  // ECHILD is what proves the reaping: with WNOHANG a child still running gives 0, and one that is
  // dead but not reaped gives its pid.
  EXPECT_EQ(errno, ECHILD);
  // Clean-up for when the stop failed, so that the child does not linger until its alarm.
  if (::kill(child, 0) == 0) kill_and_reap(child);
}

// --- the tray menu and icon ---

struct MenuCase {
  std::optional<std::string_view> prefs_file;
  bool checked;
};

TEST_F(ShellTest, TrayMenuHasItsEntriesWithTheCheckMarkFromThePreferences) {
  // A missing file counts as true, the same default by which a close hides the window.
  const MenuCase cases[] = {{std::nullopt, true}, {kPrefsTrue, true}, {kPrefsFalse, false}};
  for (const MenuCase& c : cases) {
    ::unlink((dir / "prefs.json").c_str());
    if (c.prefs_file) write_bytes(dir / "prefs.json", *c.prefs_file);
    // Loaded again for each case, since SetUp read the preferences before these files were there.
    shell->prefs.load_prefs(dir.path());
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
  // The same address, not merely equal pixels: the icon has to share the image's storage, and a
  // copy would fail here.
  EXPECT_EQ(icon.image.pixels.data(), tray_image().pixels.data());
  EXPECT_TRUE(icon.template_image);
  EXPECT_EQ(icon.tooltip, "drovek server");
  EXPECT_EQ(icon.menu, menu.value());

  // The stored callbacks are called by hand, as the toolkit would call them. The menu one must
  // reach the quit action; the tray one must reach the panel gate, which needs an answer from our
  // server before a window opens.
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
  // Waits for the log line, because a refusal creates no window to wait for and the probe's result
  // comes in through a queued task.
  EXPECT_TRUE(run_tasks_until([&] { return !err.text().empty(); }));
  EXPECT_EQ(foreign->connections(), 1);
  EXPECT_TRUE(host->created_windows.empty());
  EXPECT_EQ(err.text(), "[drovek-server-app] 端口上不是 drovek-server,拒绝打开面板\n");
}

TEST_F(ShellTest, UnknownEntriesDoNothing) {
  StderrCapture err;
  // Ids are matched exactly, so the empty one, a capital letter and a trailing space each miss.
  for (std::string_view id : {"", "Show", "quit ", "about"}) handle_menu_event(app, id);
  EXPECT_TRUE(host->exit_requests().empty());
  EXPECT_TRUE(host->created_windows.empty());
  EXPECT_FALSE(read_bytes(dir / "server.toml"));
  EXPECT_EQ(err.text(), "");
}

TEST_F(ShellTest, PickingCloseToTrayTwiceRestoresTheFirstValue) {
  // Starting from true, the cell and the file go to false and back to true, and the other way
  // round from false. The file is compared as bytes, so a change of layout on the way would fail
  // as well.
  for (std::string_view first : {kPrefsTrue, kPrefsFalse}) {
    load_prefs_file(first);
    const bool value = first == kPrefsTrue;
    handle_menu_event(app, "close-to-tray");
    EXPECT_EQ(shell->prefs.read_close_to_tray(), !value);
    EXPECT_EQ(read_bytes(dir / "prefs.json"), value ? kPrefsFalse : kPrefsTrue);
    handle_menu_event(app, "close-to-tray");
    EXPECT_EQ(shell->prefs.read_close_to_tray(), value);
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
  // Three buttons in two states make six pairs; these are the five besides the left button going
  // up, which opens the panel.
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

  // With the window gone and the record empty, a window opened in spite of the refusal would show
  // up as a new entry.
  host->windows.clear();
  host->created_windows.clear();
  use_port(foreign->port());
  open_panel(app);
  EXPECT_TRUE(run_tasks_until([&] { return !err.text().empty(); }));
  EXPECT_TRUE(host->created_windows.empty());
  EXPECT_EQ(err.text(), "[drovek-server-app] 端口上不是 drovek-server,拒绝打开面板\n");
  // One probe for each request: the second went to the new port alone, because the address is
  // taken from server.toml again.
  EXPECT_EQ(ours->connections(), 1);
  EXPECT_EQ(foreign->connections(), 1);
}

TEST_F(ShellTest, TheGateProbesOffTheMainThreadOneProbeAtATime) {
  // The peer answers only once the clicks have returned: a probe made on the
  // clicking thread would have given up on it and refused the panel.
  std::promise<void> clicks_done;
  // Shared so that the handler can wait on it for more than one connection: once set it stays
  // ready, and the probe for the last click is answered without delay.
  std::shared_future<void> released = clicks_done.get_future().share();
  auto peer = LoopbackPeer::start([released](int connection) {
    read_request(connection);
    // The limit lets the handler finish even when the test returns early without setting the
    // promise.
    released.wait_for(10s);
    send_all(connection, "HTTP/1.0 200 OK\r\n\r\n{\"app\": \"drovek-server\"}");
  });
  ASSERT_TRUE(peer);
  use_port(peer->port());
  // The first click starts a probe that the peer holds back, and the other two join it, which is
  // why one connection is counted below.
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
  // Four calls bring an existing window forward: return_to_origin, show, unminimize and set_focus.
  // A load would make it five, but the dashboard is on the window already.
  EXPECT_TRUE(run_tasks_until([&] { return host->windows.at("main")->calls.size() == 4; }));
}

TEST_F(ShellTest, TheWindowTaskShowsWhatSupervisionFoundAndRefusesAForeignService) {
  use_port(9100);
  const std::string timeout =
      "drovek-server 在 20s 内没有在 http://127.0.0.1:9100 上就绪(端口上没有监听)";
  const std::string refusal = "[drovek-server-app] 端口上不是 drovek-server,拒绝打开面板\n";
  // outcome is what supervision reported, port what a probe of the same address found afterwards.
  // The dashboard needs both to be good. A foreign service on the port keeps the window closed and
  // logs the refusal, yet the page is still set, so a window shown later would say what happened.
  const struct {
    const char* what;
    BringUpOutcome outcome;
    ProbeOutcome port;
    std::optional<toolkit::StatusPage> page;  // else the dashboard
    bool opens;
    std::string_view log;
  } cases[] = {
      {"ready", Ready{}, Ours{}, std::nullopt, true, ""},
      {"ready and gone at once", Ready{}, Unreachable{},
       toolkit::StatusPage{"drovek-server 没有应答",
                           "http://127.0.0.1:9100 没有应答:端口上没有监听", ""},
       true, ""},
      {"ready, and another service holds the port now", Ready{}, Foreign{"nginx"},
       toolkit::StatusPage{
           "drovek-server 没有应答",
           "http://127.0.0.1:9100 没有应答:端口上回的不是 drovek-server 的 /api/instance", ""},
       false, refusal},
      {"not ready", NotReady{timeout}, Unreachable{},
       toolkit::StatusPage{"drovek-server 未能启动", timeout, ""}, true, ""},
      {"not ready, and another service holds the port", NotReady{timeout}, Foreign{},
       toolkit::StatusPage{"drovek-server 未能启动", timeout, ""}, false, refusal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without these resets the first case would leave its window and its dashboard to the next,
    // and neither expectation below would mean anything.
    host->windows.clear();
    host->created_windows.clear();
    shell->dashboard.reset();
    StderrCapture err;
    open_window_task(app, {c.outcome, address()}, c.port);
    EXPECT_EQ(host->created_windows.size(), c.opens ? 1u : 0u);
    EXPECT_EQ(shell->dashboard.has_value(), !c.page);
    if (c.page) {
      EXPECT_EQ(shell->page, *c.page);
    }
    if (c.opens) {
      // Even a window that opens on a page is given the dashboard's URL.
      EXPECT_EQ(host->created_windows[0].page, c.page);
      EXPECT_EQ(host->created_windows[0].url.text(), "http://127.0.0.1:9100/");
    }
    EXPECT_EQ(err.text(), c.log);
  }
}

TEST_F(ShellTest, AFailedStartIsToldOnceAndAPortTakenOpensNoWindow) {
  use_port(9100);
  const std::string timeout =
      "drovek-server 在 20s 内没有在 http://127.0.0.1:9100 上就绪(端口上没有监听)";
  const std::string taken =
      "http://127.0.0.1:9100 上的不是 drovek-server(nginx)(可能有别的服务占了这个端口)";
  open_window_task(app, {NotReady{timeout}, address()}, Unreachable{});
  // Told at its end already, by the server's exit.
  open_window_task(
      app,
      {NotReady{"drovek-server 在就绪前退出了(退出码 3)", ChildExit{ChildExit::Kind::Code, 3}},
       address()},
      Unreachable{});
  host->windows.clear();
  host->created_windows.clear();
  StderrCapture err;
  open_window_task(app, {PortTaken{taken}, address()}, Foreign{"nginx"});
  EXPECT_TRUE(host->created_windows.empty());
  // A port taken at the start is told by the notification alone. When a panel was asked for in the
  // meantime the refusal is logged as well, as a later test has it.
  EXPECT_EQ(err.text(), "");
  // Two notifications for three failures: the one that carries a ChildExit adds none.
  EXPECT_EQ(host->notifications,
            (std::vector<toolkit::Notification>{{"drovek-server 未能启动", timeout, "打开面板"},
                                                {"drovek-server 未能启动", taken, "打开面板"}}));
}

TEST_F(ShellTest, WhenTheServerAnswersTheWindowLeavesItsPageForTheDashboard) {
  use_port(9100);
  // Telling the shell of a launch creates no window, but it sets the starting page, and the window
  // made next opens on that.
  server_launched(app, url(), std::make_shared<RecentOutput>());
  ASSERT_TRUE(show_main_window(app).ok());
  ASSERT_EQ(host->created_windows.size(), 1u);
  EXPECT_EQ(
      host->created_windows[0].page,
      toolkit::StatusPage({"正在启动 drovek-server", "等待 http://127.0.0.1:9100 应答…", ""}));
  window_calls().clear();
  open_window_task(app, {Ready{}, address()}, Ours{});
  // The load comes before the window is brought forward, so it is not shown on the page it is
  // leaving.
  EXPECT_EQ(window_calls(),
            (std::vector<std::string>{"load_dashboard http://127.0.0.1:9100/", "return_to_origin",
                                      "show", "unminimize", "set_focus"}));
  // The window on that dashboard already is not loaded again.
  window_calls().clear();
  open_window_task(app, {Ready{}, address()}, Ours{});
  EXPECT_EQ(window_calls(),
            (std::vector<std::string>{"return_to_origin", "show", "unminimize", "set_focus"}));
  // A server that moved: the new address, which its probe found.
  use_port(9200);
  window_calls().clear();
  open_window_task(app, {Ready{}, address()}, Ours{});
  EXPECT_EQ(window_calls().front(), "load_dashboard http://127.0.0.1:9200/");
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
    // The case without an address has to stay first: the loop does not remove server.toml, so
    // after another case it would find that case's address.
    if (c.control_addr) use_control_addr(*c.control_addr);
    // Has to come before the window is shown, since a window opened with no dashboard chosen
    // starts on a page, and expected has none.
    show_dashboard(app, address());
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
  // Nothing listens on this port and the window opens all the same: show_main_window does not go
  // through the gate.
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
  // The fake fails one creation and then clears the error, so it is set again before the second
  // attempt. Its clearing is also the sign, awaited below, that the second attempt was made.
  host->window_error = "no web view";
  open_window_task(app, {Ready{}, address()}, Ours{});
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
  auto ours = LoopbackPeer::start(answer_as_ours);
  ASSERT_TRUE(ours);
  use_port(ours->port());
  // Supervision runs on a thread of its own and hands its host over through this promise. The
  // stack size is written before the value is set, so it can be read without a lock once the
  // future is ready.
  std::promise<SupervisionHost> started;
#ifdef __GLIBC__
  size_t stack_size = 0;
#endif
  const auto supervise = [&](const SupervisionHost& supervision) {
#ifdef __GLIBC__
    // Asking a running thread for its attributes is an extension to POSIX, hence the guards. A
    // successful call fills attr with resources that have to be released by pthread_attr_destroy.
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
  // Entry 3 is the close-to-tray item, counting the separator before it; it is unchecked because
  // the file says false.
  EXPECT_FALSE(entries.at(3).checked);

  auto supervision = started.get_future();
  ASSERT_EQ(supervision.wait_for(10s), std::future_status::ready);
  const SupervisionHost given = supervision.get();
#ifdef __GLIBC__
  EXPECT_GE(stack_size, 2u * 1024 * 1024);
#endif
  EXPECT_EQ(given.config_dir, dir.path());
  EXPECT_EQ(given.slot, &shell->sidecar_child);
  // The launch and the report reach the main thread, in order.
  auto output = std::make_shared<RecentOutput>();
  // The prefix is stripped on the way in, so what remains is the word listening, which the page at
  // the end of this test shows as the last output.
  output->keep("[drovek-server] listening\n", "[drovek-server] ");
  // Called here in supervision's place. It only queues a task, so no window can exist until the
  // tasks are run.
  given.on_launched(url(), output);
  EXPECT_TRUE(host->created_windows.empty());
  EXPECT_TRUE(given.queue_report({Ready{}, address()}).ok());
  EXPECT_TRUE(window_opens());
  EXPECT_EQ(shell->dashboard, address());
  // Waits for supervision to be over before the record is cleared, so that calls caused by the
  // report are not counted with those of the exit.
  EXPECT_TRUE(run_tasks_until([&] { return !shell->supervising; }));
  // A server that ends by itself is told on the main thread, and the window
  // shows its end with its last words.
  window_calls().clear();
  given.on_server_exit({{ChildExit::Kind::Code, 3}, true});
  EXPECT_TRUE(host->notifications.empty());
  EXPECT_TRUE(run_tasks_until([&] { return !host->notifications.empty(); }));
  EXPECT_EQ(
      host->notifications,
      (std::vector<toolkit::Notification>{
          {"drovek-server 已退出", "退出码 3。从托盘菜单选择“打开面板”可重新启动。", "打开面板"}}));
  // In the window as it is: not shown by this.
  EXPECT_EQ(window_calls(), std::vector<std::string>{"show_page"});
  EXPECT_EQ(window_pages(), (std::vector<toolkit::StatusPage>{
                                {"drovek-server 已退出",
                                 "退出码 3。从托盘菜单选择“打开面板”可重新启动。", "listening"}}));
  EXPECT_FALSE(shell->dashboard);
}

TEST(ServerExitNotification, SaysWhetherTheServerStoppedWorkingOrNeverStarted) {
  // The flag beside the exit status tells whether the server had been ready. True gives the text
  // about a server that ended and how to start it again; false gives the one about a failed start.
  // The kind decides whether the number is called an exit code or a signal.
  const struct {
    ServerExit exit;
    toolkit::Notification shown;
  } cases[] = {
      {{{ChildExit::Kind::Code, 3}, true},
       {"drovek-server 已退出", "退出码 3。从托盘菜单选择“打开面板”可重新启动。", "打开面板"}},
      {{{ChildExit::Kind::Signal, 9}, true},
       {"drovek-server 已退出", "信号 9。从托盘菜单选择“打开面板”可重新启动。", "打开面板"}},
      {{{ChildExit::Kind::Code, 1}, false},
       {"drovek-server 未能启动", "在就绪前退出了(退出码 1)。", "打开面板"}},
      {{{ChildExit::Kind::Signal, 6}, false},
       {"drovek-server 未能启动", "在就绪前退出了(信号 6)。", "打开面板"}},
  };
  for (const auto& c : cases) EXPECT_EQ(server_exit_notification(c.exit), c.shown);
}

// --- bringing the server back ---

// Supervision as the application runs it, reduced to telling of a launch
// and reporting the server ready: counts its runs, each held until released.
struct FakeSupervision {
  // Raised on supervision threads and read on the test's thread, hence atomic.
  std::atomic<int> runs = 0;
  std::mutex mutex;
  std::condition_variable released_signal;
  // A count and not a flag: run n goes on once this reaches n. A release made before its run
  // starts is therefore not lost, and one release lets one more run through.
  int released = 0;  // runs that may report

  void release() {
    {
      std::lock_guard lock(mutex);
      ++released;
    }
    released_signal.notify_all();
  }

  // The function keeps a pointer to this object, which must outlive the supervision threads. The
  // tests that use it wait for supervising to clear before they return.
  SupervisionEntry entry() {
    return [this](const SupervisionHost& host) {
      const int run = ++runs;
      // The address is worked out here and again for the report, so a test can change server.toml
      // while the run is held and have the server come back elsewhere.
      host.on_launched(dashboard_address(host.config_dir).url, std::make_shared<RecentOutput>());
      {
        std::unique_lock lock(mutex);
        // The result is not looked at: after ten seconds the run reports anyway, so a missing
        // release slows a test down but does not hang it.
        released_signal.wait_for(lock, 10s, [&] { return released >= run; });
      }
      (void)host.queue_report({Ready{}, dashboard_address(host.config_dir)});
    };
  }
};

TEST_F(ShellTest, NothingAnsweringAndNoServerOfOursBringsTheServerBack) {
  use_port(unused_port());
  FakeSupervision supervision;
  // Released ahead of the start, so the first run reports without waiting while the second is held
  // until the next release.
  supervision.release();
  ASSERT_TRUE(setup_app(app, supervision.entry()).ok());
  ASSERT_TRUE(window_opens());
  ASSERT_TRUE(run_tasks_until([&] { return !shell->supervising; }));
  EXPECT_EQ(supervision.runs, 1);
  // Ready, and gone by the report: the window says so.
  EXPECT_EQ(shell->page.heading, "drovek-server 没有应答");

  StderrCapture err;
  window_calls().clear();
  // The probe finds nothing listening and the slot holds no server, and these two together start
  // supervision a second time.
  open_panel(app);
  ASSERT_TRUE(run_tasks_until([&] { return supervision.runs == 2; }));
  EXPECT_EQ(err.text(), "[drovek-server-app] 重新启动 drovek-server\n");
  // The server comes back on the address server.toml names now: the window
  // says it starts, then loads the dashboard there, which the report's
  // probe has found.
  auto ours = LoopbackPeer::start(answer_as_ours);
  ASSERT_TRUE(ours);
  use_port(ours->port());
  supervision.release();
  EXPECT_TRUE(run_tasks_until([&] { return !shell->supervising; }));
  // The window from the first run is used again, so the count stays at one.
  EXPECT_EQ(host->created_windows.size(), 1u);
  EXPECT_EQ(
      window_calls(),
      (std::vector<std::string>{
          "show_page", "load_dashboard http://127.0.0.1:" + std::to_string(ours->port()) + "/",
          "return_to_origin", "show", "unminimize", "set_focus"}));
  EXPECT_EQ(window_pages().back().heading, "正在启动 drovek-server");
}

TEST_F(ShellTest, WhileTheServerStartsAClickShowsTheStartingPageAtOnceAndProbesNothing) {
  auto peer = LoopbackPeer::start(answer_as_ours);
  ASSERT_TRUE(peer);
  use_port(peer->port());
  FakeSupervision supervision;
  ASSERT_TRUE(setup_app(app, supervision.entry()).ok());
  // Launched: the window opens on the page that says so.
  ASSERT_TRUE(run_tasks_until([&] { return shell->launching; }));
  // A launch opens no window by itself; the click does. Running the queue once is then enough,
  // because there is no probe to wait for.
  EXPECT_TRUE(host->created_windows.empty());
  open_panel(app);
  host->run_queued_tasks();
  ASSERT_EQ(host->created_windows.size(), 1u);
  EXPECT_EQ(host->created_windows[0].page,
            toolkit::StatusPage({"正在启动 drovek-server", "等待 " + url() + " 应答…", ""}));
  window_calls().clear();
  open_panel(app);
  host->run_queued_tasks();
  EXPECT_EQ(window_calls(),
            (std::vector<std::string>{"return_to_origin", "show", "unminimize", "set_focus"}));
  // The peer would have counted a probe, so zero shows that neither click asked the port. The
  // report's own probe comes after the release.
  EXPECT_EQ(peer->connections(), 0);
  supervision.release();
  EXPECT_TRUE(run_tasks_until([&] { return !shell->supervising; }));
  EXPECT_EQ(supervision.runs, 1);
  // The second click left four calls at indexes 0 to 3, so the load that follows the report is at
  // 4.
  EXPECT_EQ(window_calls().at(4),
            "load_dashboard http://127.0.0.1:" + std::to_string(peer->port()) + "/");
}

// --- a hidden start ---

TEST_F(ShellTest, AHiddenStartEndsInTheTrayUntilThePanelIsAskedFor) {
  auto peer = LoopbackPeer::start(answer_as_ours);
  ASSERT_TRUE(peer);
  use_port(peer->port());
  FakeSupervision supervision;
  supervision.release();
  ASSERT_TRUE(setup_app(app, supervision.entry(), StartWindow::Hidden).ok());
  // Waits until supervision has ended, its report included, so that an empty record means the
  // report opened no window and not that it is still to come.
  ASSERT_TRUE(run_tasks_until([&] { return !shell->supervising; }));
  EXPECT_EQ(host->tray_icons.size(), 1u);
  EXPECT_TRUE(host->created_windows.empty());

  open_panel(app);
  EXPECT_TRUE(window_opens());
  // The probe for the click found the server answering, so no second run was started.
  EXPECT_EQ(supervision.runs, 1);
}

TEST_F(ShellTest, APanelAskedForWhileAHiddenStartRunsOpensAtOnceOnTheStartingPage) {
  use_port(unused_port());
  FakeSupervision supervision;
  ASSERT_TRUE(setup_app(app, supervision.entry(), StartWindow::Hidden).ok());
  // This wait runs no tasks, so the panel is asked for before the queued news of the launch has
  // been handled.
  ASSERT_TRUE(test::eventually([&] { return supervision.runs == 1; }));
  open_panel(app);
  EXPECT_TRUE(window_opens());
  EXPECT_EQ(shell->page.heading, "正在启动 drovek-server");
  supervision.release();
  EXPECT_TRUE(run_tasks_until([&] { return !shell->supervising; }));
  EXPECT_EQ(host->created_windows.size(), 1u);
  EXPECT_EQ(supervision.runs, 1);
}

TEST_F(ShellTest, ARequestBeforeTheLaunchIsKnownIsAnsweredByWhatSupervisionFinds) {
  use_port(9100);
  const std::string taken =
      "http://127.0.0.1:9100 上的不是 drovek-server(nginx)(可能有别的服务占了这个端口)";
  for (const bool launches : {true, false}) {
    SCOPED_TRACE(launches ? "launched" : "port taken");
    // Each round needs a shell with no earlier supervision behind it. The handle belongs to a
    // host, so it is taken again from the new one; what SetUp put into the first shell does not
    // apply to these.
    shell = std::make_shared<Shell>();
    host = std::make_shared<test::FakeHost>(dir.path(), shell);
    app = host->handle();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    const auto supervise = [&, released](const SupervisionHost& supervision) {
      released.wait_for(10s);
      if (launches) {
        supervision.on_launched(url(), std::make_shared<RecentOutput>());
      } else {
        (void)supervision.queue_report({PortTaken{taken}, address()});
      }
    };
    ASSERT_TRUE(start_supervision(app, supervise).ok());
    StderrCapture err;
    open_panel(app);
    host->run_queued_tasks();
    // Nothing is known yet, so the click neither opens a window nor fails. It is kept until
    // supervision tells of a launch or reports.
    EXPECT_TRUE(host->created_windows.empty());
    release.set_value();
    if (launches) {
      ASSERT_TRUE(window_opens());
      EXPECT_EQ(host->created_windows[0].page->heading, "正在启动 drovek-server");
      EXPECT_EQ(err.text(), "");
    } else {
      EXPECT_TRUE(run_tasks_until([&] { return !shell->supervising; }));
      EXPECT_TRUE(host->created_windows.empty());
      EXPECT_EQ(err.text(), "[drovek-server-app] 端口上不是 drovek-server,拒绝打开面板\n");
      // Two notifications: the first tells of the failed start, the second answers the click that
      // was waiting.
      EXPECT_EQ(host->notifications,
                (std::vector<toolkit::Notification>{
                    {"drovek-server 未能启动", taken, "打开面板"},
                    {"无法打开面板", "端口上不是 drovek-server,拒绝打开面板"}}));
    }
    // The entry refers to locals of this round, so the round must not end before supervision does.
    // When launched, it returns without a report, and supervising has to clear even then.
    EXPECT_TRUE(run_tasks_until([&] { return !shell->supervising; }));
  }
}

// --- a dashboard that is gone ---

TEST_F(ShellTest, ADashboardThatGetsNoAnswerGivesWayToThePageThatSaysWhy) {
  use_port(9100);
  ASSERT_TRUE(show_main_window(app).ok());
  WindowEvent failed{WindowEvent::Kind::LoadFailed};
  failed.reason = "Could not connect: Connection refused";
  // On a page of its own the window asks nothing, so there is nothing to give way.
  handle_window_event(app, *host->windows.at("main"), failed);
  EXPECT_TRUE(window_calls().empty());

  // With a window open this loads the dashboard at once. The same failure event now counts, and
  // the page takes its text from the address and the event's reason.
  show_dashboard(app, address());
  handle_window_event(app, *host->windows.at("main"), failed);
  EXPECT_EQ(window_calls(),
            (std::vector<std::string>{"load_dashboard http://127.0.0.1:9100/", "show_page"}));
  EXPECT_EQ(window_pages(),
            (std::vector<toolkit::StatusPage>{
                {"drovek-server 没有应答",
                 "http://127.0.0.1:9100 没有应答:Could not connect: Connection refused", ""}}));
  EXPECT_FALSE(shell->dashboard);
}

TEST_F(ShellTest, AFoundServerThatStopsIsNoticedAndItsPortNoLongerAsked) {
  shell->watch_interval = 50ms;
  // Once false, the peer still accepts but closes without an answer. The page therefore speaks of
  // a wrong answer and not of a port with no listener.
  std::atomic<bool> answers = true;
  auto found = LoopbackPeer::start([&answers](int connection) {
    if (answers) answer_as_ours(connection);
  });
  ASSERT_TRUE(found);
  use_port(found->port());
  open_panel(app);
  ASSERT_TRUE(window_opens());
  EXPECT_EQ(shell->dashboard, address());
  window_calls().clear();
  // Watched while it answers, and noticed once it does not.
  EXPECT_TRUE(test::eventually([&] { return found->connections() >= 3; }));
  // Three connections are the gate's probe and at least two by the watch. Had a good answer queued
  // anything for the window, running the tasks would bring it out here.
  host->run_queued_tasks();
  EXPECT_TRUE(window_calls().empty());
  answers = false;
  EXPECT_TRUE(run_tasks_until([&] { return !window_calls().empty(); }));
  // The window is not shown by this.
  EXPECT_EQ(window_calls(), std::vector<std::string>{"show_page"});
  EXPECT_EQ(window_pages().at(0).text,
            url() + " 没有应答:端口上回的不是 drovek-server 的 /api/instance");
  EXPECT_FALSE(shell->watch);
  // The watch ended with its finding. At 50 ms between probes, the 200 ms below would have let
  // about four more through.
  const int probes = found->connections();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(found->connections(), probes);

  // A probe that finds it again brings the dashboard back.
  answers = true;
  open_panel(app);
  // The record was not cleared, so show_page is still at index 0 and the load is expected at 1.
  EXPECT_TRUE(run_tasks_until([&] { return window_calls().size() > 1; }));
  EXPECT_EQ(window_calls().at(1), "load_dashboard " + url() + "/");
}

TEST_F(ShellTest, TheGateRefusingSaysSoEachTimeAndTheDashboardThereStops) {
  // Changed by the test while the peer's handler reads it on another thread, hence atomic.
  std::atomic<bool> ours = true;
  auto peer = LoopbackPeer::start([&ours](int connection) {
    ours ? answer_as_ours(connection) : answer_as_foreign(connection);
  });
  ASSERT_TRUE(peer);
  use_port(peer->port());
  open_panel(app);
  ASSERT_TRUE(window_opens());
  ours = false;
  StderrCapture err;
  // Each request waits for its notification before the next is made. Two requests during one probe
  // would be joined and refused once.
  for (int request = 1; request <= 2; ++request) {
    open_panel(app);
    EXPECT_TRUE(run_tasks_until([&] { return host->notifications.size() == size_t(request); }));
  }
  EXPECT_EQ(host->notifications,
            (std::vector<toolkit::Notification>(
                2, {"无法打开面板", "端口上不是 drovek-server,拒绝打开面板"})));
  EXPECT_EQ(err.text(),
            "[drovek-server-app] 端口上不是 drovek-server,拒绝打开面板\n"
            "[drovek-server-app] 端口上不是 drovek-server,拒绝打开面板\n");
  // Not shown, and no longer on the dashboard.
  EXPECT_EQ(window_calls(), std::vector<std::string>{"show_page"});
  // Gone since the first refusal, which is why the second added no show_page of its own.
  EXPECT_FALSE(shell->dashboard);
}

TEST_F(ShellTest, AServerOfOursIsNotWatched) {
  auto ours = LoopbackPeer::start(answer_as_ours);
  ASSERT_TRUE(ours);
  use_port(ours->port());
  // A server in the slot is one whose exit is reported, so it needs no watch. Stopping it empties
  // the slot, and the same call then treats whatever answers on the port as a found server.
  ASSERT_GT(hold_a_server_in(shell->sidecar_child), 0);
  show_dashboard(app, address());
  EXPECT_FALSE(shell->watch);
  shell->stop_sidecar();
  show_dashboard(app, address());
  EXPECT_TRUE(shell->watch);
}

TEST_F(ShellTest, AServerOfOursThatRunsButDoesNotAnswerIsNotLaunchedAgain) {
  use_port(unused_port());
  ASSERT_GT(hold_a_server_in(shell->sidecar_child), 0);
  StderrCapture err;
  open_panel(app);
  EXPECT_TRUE(window_opens());
  // With an empty slot the same silence on the port would start supervision again and log it; with
  // a server held, the window just opens.
  EXPECT_EQ(err.text(), "");
  shell->stop_sidecar();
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
    // Setup puts its own words before the message of the step that failed, the same words for
    // either step.
    EXPECT_EQ(set_up.message(), "Failed to setup app: no tray here");
    // The two owners are token itself and the copy captured by supervise; a thread would be a
    // third.
    EXPECT_EQ(token.use_count(), 2) << "a supervision thread was started";
    // Comes after the count is read: a thread let go earlier might already have dropped its copy.
    release.set_value();
  }
  EXPECT_TRUE(host->tray_icons.empty());
}

}  // namespace
}  // namespace drovek
