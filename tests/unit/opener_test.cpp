// The tray menu's "open-config": server.toml handed to the system's opener,
// a child process that is neither waited for nor left a zombie.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <memory>
#include <string>

#include "fake_toolkit.h"
#include "platform/platform.h"
#include "process_fixtures.h"
#include "shell/shell.h"

namespace drovek {
namespace {

using test::eventually;
using test::read_bytes;
using test::ScopedEnv;
using test::StderrCapture;
using test::TempDir;
using test::write_bytes;

// Whether this process has a child, running or not yet reaped.
bool has_children() {
  siginfo_t info{};
  return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

// A stand-in for the system's opener command on the search path, which
// records its arguments, one a line, after their count.
class OpenConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string opener = bin / platform::file_opener();
    write_bytes(opener, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" + record +
                            ".tmp\" && mv \"" + record + ".tmp\" \"" + record + "\"\n");
    ::chmod(opener.c_str(), 0755);
  }

  TempDir dir;
  ScopedEnv no_config_override{"DROVEK_SERVER_CONFIG", std::nullopt};
  std::shared_ptr<test::FakeHost> host = std::make_shared<test::FakeHost>(dir.path());
  toolkit::AppHandle app = host->handle();
  TempDir bin;
  const std::string record = bin / "record";
  ScopedEnv path{"PATH", bin.path() + ":/usr/bin:/bin"};
};

TEST_F(OpenConfigTest, WritesTheTemplateAndOpensExactlyThatPath) {
  StderrCapture err;
  handle_menu_event(app, "open-config");
  const std::string config = dir / "server.toml";
  ASSERT_TRUE(eventually([&] { return read_bytes(record).has_value(); }));
  EXPECT_EQ(read_bytes(record), "1\n" + config + "\n");
  EXPECT_TRUE(read_bytes(config).value_or("").starts_with("# drovek-server 配置"));
  // Reaped: no zombie stays behind.
  EXPECT_TRUE(eventually([] { return !has_children(); }));
  EXPECT_EQ(err.text(), "");
}

TEST_F(OpenConfigTest, AMissingOverriddenFileIsReportedAndNothingOpened) {
  const std::string missing = dir / "elsewhere.toml";
  ScopedEnv override{"DROVEK_SERVER_CONFIG", missing};
  StderrCapture err;
  handle_menu_event(app, "open-config");
  EXPECT_FALSE(has_children());
  EXPECT_FALSE(read_bytes(record));
  EXPECT_FALSE(read_bytes(missing));
  EXPECT_EQ(err.text(),
            "[drovek-server-app] DROVEK_SERVER_CONFIG 指向的配置文件不存在: " + missing + "\n");
}

TEST_F(OpenConfigTest, AnOpenerThatCannotBeStartedIsReported) {
  TempDir empty;
  ScopedEnv nowhere{"PATH", empty.path()};
  StderrCapture err;
  handle_menu_event(app, "open-config");
  EXPECT_EQ(err.text(), "[drovek-server-app] 打开 " + (dir / "server.toml") +
                            " 失败: No such file or directory (os error 2)\n");
  EXPECT_FALSE(has_children());
}

}  // namespace
}  // namespace drovek
