/*
 * Checks the pages shown while the server is starting, after it has ended and when it gives no
 * answer. One table pairs the page each builder returns with the heading, text and output expected
 * of it, and a single loop compares them as whole values.
 */
#include "shell/status_pages.h"

#include <gtest/gtest.h>

#include <string>

namespace drovek {
namespace {

constexpr std::string_view kUrl = "http://127.0.0.1:9009";
// The quotes in it are expected back unchanged: a page holds raw text, and escaping is left to the
// step that turns it into HTML.
constexpr std::string_view kOutput = "config: ingress_addr \"x\" is not an address";

TEST(StatusPages, EachStateHasItsHeadingAndLine) {
  const struct {
    // For an exit page the flag after the exit picks the wording: code 3 with false gives the
    // heading for a failed start, code 4 with true the one for a server that has exited, with a
    // hint on restarting it.
    const char* state;
    toolkit::StatusPage page;
    toolkit::StatusPage expected;
  } cases[] = {
      {"launched, not yet ready",
       starting_page(kUrl),
       {"正在启动 drovek-server", "等待 http://127.0.0.1:9009 应答…", ""}},
      {"exited before it was ready",
       exit_page({{ChildExit::Kind::Code, 3}, false}, std::string(kOutput)),
       {"drovek-server 未能启动", "在就绪前退出了(退出码 3)。", std::string(kOutput)}},
      {"killed before it was ready",
       exit_page({{ChildExit::Kind::Signal, 9}, false}, ""),
       {"drovek-server 未能启动", "在就绪前退出了(信号 9)。", ""}},
      {"the readiness wait ended without an answer",
       start_failure_page(
           "drovek-server 在 20s 内没有在 http://127.0.0.1:9009 上就绪(端口上没有监听)",
           std::string(kOutput)),
       {"drovek-server 未能启动",
        "drovek-server 在 20s 内没有在 http://127.0.0.1:9009 上就绪(端口上没有监听)",
        std::string(kOutput)}},
      {"exited after it was ready",
       exit_page({{ChildExit::Kind::Code, 4}, true}, std::string(kOutput)),
       {"drovek-server 已退出", "退出码 4。从托盘菜单选择“打开面板”可重新启动。",
        std::string(kOutput)}},
      {"killed after it was ready",
       exit_page({{ChildExit::Kind::Signal, 15}, true}, ""),
       {"drovek-server 已退出", "信号 15。从托盘菜单选择“打开面板”可重新启动。", ""}},
      {"the dashboard does not load",
       no_answer_page(kUrl, "Could not connect: Connection refused", ""),
       {"drovek-server 没有应答",
        "http://127.0.0.1:9009 没有应答:Could not connect: Connection refused", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    EXPECT_EQ(c.page, c.expected);
  }
}

}  // namespace
}  // namespace drovek
