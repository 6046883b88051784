#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "common/spawn.h"
#include "fake_toolkit.h"
#include "loopback_peer.h"
#include "main/shell.h"
#include "prefs/prefs.h"
#include "process_fixtures.h"
#include "server/sidecar.h"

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

  TempDir dir;
  ScopedEnv no_config_override{"DROVEK_SERVER_CONFIG", std::nullopt};
  std::shared_ptr<test::FakeHost> host = std::make_shared<test::FakeHost>(dir.path());
  toolkit::AppHandle app = host->handle();
};

// --- window and run events ---

TEST_F(ShellTest, CloseRequestHidesTheWindowWhileCloseToTrayIsSet) {
  test::FakeWindow window;
  WindowEvent close{WindowEvent::Kind::CloseRequested};
  handle_window_event(app, window, close);
  EXPECT_TRUE(close.cancel_close);
  EXPECT_EQ(window.calls, std::vector<std::string>{"hide"});
  EXPECT_TRUE(host->exit_requests().empty());
}

TEST_F(ShellTest, CloseRequestQuitsAndLetsTheCloseGoAheadWhenCloseToTrayIsOff) {
  load_prefs_file(kPrefsFalse);
  test::FakeWindow window;
  WindowEvent close{WindowEvent::Kind::CloseRequested};
  handle_window_event(app, window, close);
  EXPECT_FALSE(close.cancel_close);
  EXPECT_TRUE(window.calls.empty());
  EXPECT_EQ(host->exit_requests(), std::vector<int>{0});
}

TEST_F(ShellTest, SwitchingThePreferenceChangesTheNextClose) {
  test::FakeWindow window;
  handle_menu_event(app, "close-to-tray");
  WindowEvent close{WindowEvent::Kind::CloseRequested};
  handle_window_event(app, window, close);
  EXPECT_FALSE(close.cancel_close);
  EXPECT_EQ(host->exit_requests(), std::vector<int>{0});
}

TEST_F(ShellTest, OtherWindowEventsAreIgnored) {
  load_prefs_file(kPrefsFalse);
  test::FakeWindow window;
  WindowEvent destroyed{WindowEvent::Kind::Destroyed};
  handle_window_event(app, window, destroyed);
  EXPECT_FALSE(destroyed.cancel_close);
  EXPECT_TRUE(window.calls.empty());
  EXPECT_TRUE(host->exit_requests().empty());
}

TEST(ShellRunEvents, OnlyTheExitEventStopsTheServer) {
  // The child slot stays closed once the exit has begun: a process of its own.
  test::expect_in_own_process([] {
    TempDir dir;
    auto host = std::make_shared<test::FakeHost>(dir.path());
    const pid_t child = ::fork();
    if (child == 0) {
      ::pause();
      ::_exit(0);
    }
    ASSERT_GT(child, 0);
    std::optional<SidecarClaim> claim = claim_sidecar_slot();
    ASSERT_TRUE(claim);
    std::move(*claim).fill(SidecarProcess(child));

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
  use_port(unused_port());
  icon.on_tray_event(app, {TrayEvent::Button::Left, TrayEvent::State::Up});
  EXPECT_EQ(host->created_windows.size(), 1u);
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
  use_port(unused_port());
  handle_tray_event(app, {TrayEvent::Button::Left, TrayEvent::State::Up});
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

// The gate and the task that supervision queues check the port alike.
TEST_F(ShellTest, BothWaysToTheWindowRefuseAForeignServiceAndOpenOnOursOrNothing) {
  auto ours = LoopbackPeer::start(answer_as_ours);
  auto foreign = LoopbackPeer::start(answer_as_foreign);
  ASSERT_TRUE(ours && foreign);
  const uint16_t nothing = unused_port();
  const struct {
    const char* name;
    void (*open)(const toolkit::AppHandle&);
  } entries[] = {{"open_panel", open_panel}, {"open_window_task", open_window_task}};
  for (const auto& entry : entries) {
    for (uint16_t port : {ours->port(), nothing}) {
      host->windows.clear();
      host->created_windows.clear();
      use_port(port);
      StderrCapture err;
      entry.open(app);
      ASSERT_EQ(host->created_windows.size(), 1u) << entry.name << " " << port;
      EXPECT_EQ(host->created_windows[0].url.text(),
                "http://127.0.0.1:" + std::to_string(port) + "/");
      EXPECT_EQ(err.text(), "");
    }
    host->windows.clear();
    host->created_windows.clear();
    use_port(foreign->port());
    StderrCapture err;
    entry.open(app);
    EXPECT_TRUE(host->created_windows.empty()) << entry.name;
    EXPECT_EQ(err.text(), "[drovek-server-app] 端口上不是 drovek-server,拒绝打开面板\n")
        << entry.name;
  }
  EXPECT_EQ(ours->connections(), 2);
  EXPECT_EQ(foreign->connections(), 2);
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
  use_port(unused_port());
  StderrCapture err;
  host->window_error = "no web view";
  open_window_task(app);
  host->window_error = "no web view";
  open_panel(app);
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
  // Its report reaches the main thread as the window task.
  EXPECT_TRUE(host->created_windows.empty());
  EXPECT_TRUE(given.queue_window_task().ok());
  EXPECT_EQ(host->run_queued_tasks(), 1u);
  EXPECT_EQ(host->created_windows.size(), 1u);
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
