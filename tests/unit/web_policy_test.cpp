#include "toolkit/web/web_policy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "fs_fixture.h"

namespace drovek::toolkit {
namespace {

Url home() {
  return *Url::parse("http://127.0.0.1:9009/");
}

TEST(WebPolicy, KeepsTheDashboardOriginAndSendsOtherWebAddressesToTheBrowser) {
  struct Case {
    const char* url;
    Destination expected;
  } cases[] = {
      {"http://127.0.0.1:9009/", Destination::Window},
      {"http://127.0.0.1:9009/tunnels?x=1#top", Destination::Window},
      {"HTTP://127.0.0.1:9009", Destination::Window},
      {"http://user:secret@127.0.0.1:9009/", Destination::Window},
      {"drovek://localhost/index.html", Destination::Window},
      {"about:blank", Destination::Window},
      {"about:srcdoc", Destination::Window},
      // Another host, port or scheme is another origin.
      {"http://127.0.0.2:9009/", Destination::Browser},
      {"http://localhost:9009/", Destination::Browser},
      {"http://127.0.0.1:9010/", Destination::Browser},
      {"http://127.0.0.1/", Destination::Browser},
      {"https://127.0.0.1:9009/", Destination::Browser},
      {"https://example.com/docs", Destination::Browser},
      // The host is what follows the credentials.
      {"http://127.0.0.1:9009@example.com/", Destination::Browser},
      // As browsers read it, a backslash ends the host: this is a path.
      {"http://127.0.0.1:9009\\@example.com/", Destination::Window},
      // A file the dashboard built is its own; nobody else's is shown.
      {"blob:http://127.0.0.1:9009/5d1c4f5e-0000-4000-8000-000000000000", Destination::Window},
      {"BLOB:http://127.0.0.1:9009/x", Destination::Window},
      {"blob:http://127.0.0.2:9009/x", Destination::Refused},
      {"blob:null/x", Destination::Refused},
      {"blob:blob:http://127.0.0.1:9009/x", Destination::Refused},
      // Everything else stays out.
      {"file:///etc/passwd", Destination::Refused},
      {"data:text/html,<h1>hi</h1>", Destination::Refused},
      {"javascript:alert(1)", Destination::Refused},
      {"about:config", Destination::Refused},
      {"ftp://127.0.0.1:9009/", Destination::Refused},
      {"custom-app:open", Destination::Refused},
      {"http:", Destination::Refused},
      {"http:127.0.0.1:9009/", Destination::Refused},
      {"http:///path", Destination::Refused},
      {"", Destination::Refused},
      {"/relative", Destination::Refused},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(destination_of(c.url, home()), c.expected) << c.url;
  }
}

TEST(WebPolicy, APageRequestsOnlyFromTheDashboardsOrigin) {
  const std::pair<const char*, bool> cases[] = {
      {"http://127.0.0.1:9009/api/tunnels", true},
      {"ws://127.0.0.1:9009/events", true},
      {"blob:http://127.0.0.1:9009/id", true},
      {"data:image/png;base64,AAAA", true},
      {"about:blank", true},
      {"drovek://localhost/index.html", true},
      // Any other host, port or scheme, plain http or not.
      {"http://elsewhere.test/image.png", false},
      {"http://127.0.0.1:9010/", false},
      {"https://127.0.0.1:9009/", false},
      {"wss://127.0.0.1:9009/events", false},
      {"ws://elsewhere.test:9009/events", false},
      {"blob:http://elsewhere.test/id", false},
      {"ftp://127.0.0.1:9009/", false},
      {"file:///etc/passwd", false},
      {"custom-app:open", false},
      {"", false},
  };
  for (const auto& [url, allowed] : cases) {
    EXPECT_EQ(may_request(url, home()), allowed) << url;
  }
}

TEST(WebPolicy, KeepsAPagesRequestsToTheDashboardsOriginByWebKitsContentRules) {
  const auto rule = [](std::string_view pattern, std::string_view action) {
    return R"({"trigger":{"url-filter":")" + std::string(pattern) +
           R"(","resource-type":["image","websocket"]},"action":{"type":")" + std::string(action) +
           R"("}})";
  };
  const auto keeping = [&rule](std::string_view http, std::string_view ws) {
    return "[" + rule(".*", "block") + "," + rule(http, "ignore-previous-rules") + "," +
           rule(ws, "ignore-previous-rules") + "," + rule("^data:", "ignore-previous-rules") + "," +
           rule("^blob:", "ignore-previous-rules") + "]";
  };
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"http://127.0.0.1:9009/", R"(^http://127\\.0\\.0\\.1:9009[/?#])",
       R"(^ws://127\\.0\\.0\\.1:9009[/?#])"},
      // WebKit leaves a default port out of the address.
      {"http://[::1]:80/", R"(^http://\\[::1\\](:80)?[/?#])", R"(^ws://\\[::1\\](:80)?[/?#])"},
      {"https://dash.example/", R"(^https://dash\\.example(:443)?[/?#])",
       R"(^wss://dash\\.example(:443)?[/?#])"},
  };
  for (const auto& [home, http, ws] : cases) {
    EXPECT_EQ(content_rules(*Url::parse(home), {"image", "websocket"}), keeping(http, ws)) << home;
  }
}

TEST(WebPolicy, DefaultPortsAndCaseDoNotMakeAnotherOrigin) {
  EXPECT_TRUE(same_origin("http://Example.COM/a", *Url::parse("http://example.com:80/b")));
  EXPECT_TRUE(same_origin("https://example.com:443/", *Url::parse("https://example.com/")));
  EXPECT_TRUE(same_origin("http://[::1]:9009/x", *Url::parse("http://[::1]:9009/")));
  EXPECT_FALSE(same_origin("http://[::1]:9010/", *Url::parse("http://[::1]:9009/")));
  EXPECT_FALSE(same_origin("http://example.com:443/", *Url::parse("https://example.com/")));
}

TEST(WebPolicy, TellsTheDashboardsOwnFilesApart) {
  EXPECT_TRUE(is_own_blob("blob:http://127.0.0.1:9009/id", home()));
  EXPECT_FALSE(is_own_blob("http://127.0.0.1:9009/id", home()));
  EXPECT_FALSE(is_own_blob("blob:https://127.0.0.1:9009/id", home()));
  EXPECT_FALSE(is_own_blob("data:text/csv,1", home()));
}

using namespace std::chrono_literals;

class HandOffBudgetTest : public ::testing::Test {
 protected:
  using Ask = HandOffBudget::Ask;

  // A moment `offset` after the start.
  static HandOffBudget::Clock::time_point at(std::chrono::milliseconds offset) {
    return HandOffBudget::Clock::time_point{} + 1h + offset;
  }

  HandOffBudget budget;
};

TEST_F(HandOffBudgetTest, APageWithoutAGestureHandsOverOnce) {
  EXPECT_TRUE(budget.take(at(0ms), Ask::UserOrPage));
  EXPECT_FALSE(budget.take(at(5ms), Ask::UserOrPage));
  EXPECT_FALSE(budget.take(at(5s), Ask::UserOrPage));
  // A page the user opens may again, once.
  budget.page_loaded(at(5500ms), true);
  EXPECT_TRUE(budget.take(at(6s), Ask::UserOrPage));
  EXPECT_FALSE(budget.take(at(8s), Ask::UserOrPage));
}

TEST_F(HandOffBudgetTest, EachGestureLetsOneMoreGoButNeverTwoWithinASecond) {
  budget.user_gesture(at(0ms));
  EXPECT_TRUE(budget.take(at(10ms), Ask::User));
  EXPECT_FALSE(budget.take(at(20ms), Ask::User));
  // The page's own hand-off waits out the second.
  EXPECT_FALSE(budget.take(at(500ms), Ask::UserOrPage));
  EXPECT_TRUE(budget.take(at(1010ms), Ask::UserOrPage));
  // The user's does not wait for the page's: a second after the user's last.
  budget.user_gesture(at(1500ms));
  EXPECT_TRUE(budget.take(at(1600ms), Ask::User));
  budget.user_gesture(at(1700ms));
  EXPECT_FALSE(budget.take(at(1800ms), Ask::User));
  EXPECT_TRUE(budget.take(at(2600ms), Ask::User));
}

TEST_F(HandOffBudgetTest, ANewWindowNeedsAFreshGesture) {
  EXPECT_FALSE(budget.take(at(0ms), Ask::User));
  budget.user_gesture(at(1s));
  EXPECT_FALSE(budget.take(at(2001ms), Ask::User));
  // The page's own hand-off is still there.
  EXPECT_TRUE(budget.take(at(2002ms), Ask::UserOrPage));
}

TEST_F(HandOffBudgetTest, APageThatLoadsItselfGetsItsCreditAtMostOnceAMinute) {
  budget.page_loaded(at(0ms), false);  // the dashboard's first load
  EXPECT_TRUE(budget.take(at(10ms), Ask::Page));
  // Reloading itself twice a second gives the page nothing.
  for (auto t = 500ms; t < HandOffBudget::kPageCreditRefill; t += 500ms) {
    budget.page_loaded(at(t), false);
    EXPECT_FALSE(budget.take(at(t + 10ms), Ask::Page)) << t.count();
  }
  budget.page_loaded(at(HandOffBudget::kPageCreditRefill), false);
  EXPECT_TRUE(budget.take(at(HandOffBudget::kPageCreditRefill + 10ms), Ask::Page));
  // A navigation of the user's gives it at once.
  budget.page_loaded(at(61s), true);
  EXPECT_TRUE(budget.take(at(62s), Ask::Page));
}

TEST_F(HandOffBudgetTest, ThePageCannotSpendTheUsersGestures) {
  // The page asks all the time; each of five clicks still opens what the
  // user asked for, a little over a second apart.
  EXPECT_TRUE(budget.take(at(0ms), Ask::Page));
  size_t opened = 0;
  for (auto t = 100ms; t < 7s; t += 100ms) {
    EXPECT_FALSE(budget.take(at(t), Ask::Page));
    if (t.count() % 1200 == 0) {
      budget.user_gesture(at(t));
      EXPECT_FALSE(budget.take(at(t + 5ms), Ask::Page));  // the page's ask comes first
      opened += budget.take(at(t + 10ms), Ask::User);
    }
  }
  EXPECT_EQ(opened, 5u);
}

TEST_F(HandOffBudgetTest, ABurstOfRefusalsIsReportedOnceItIsOver) {
  EXPECT_FALSE(budget.burst_pending());
  EXPECT_EQ(budget.take_finished_burst(at(0ms)), 0u);
  EXPECT_TRUE(budget.take(at(0ms), Ask::UserOrPage));
  for (int i = 1; i <= 999; ++i) {
    EXPECT_FALSE(budget.take(at(std::chrono::milliseconds(i)), Ask::UserOrPage));
  }
  EXPECT_TRUE(budget.burst_pending());
  EXPECT_EQ(budget.take_finished_burst(at(999ms) + HandOffBudget::kBurstGap - 1ms), 0u);
  EXPECT_EQ(budget.take_finished_burst(at(999ms) + HandOffBudget::kBurstGap), 999u);
  EXPECT_FALSE(budget.burst_pending());
  EXPECT_EQ(budget.take_finished_burst(at(10s)), 0u);
  EXPECT_EQ(ignored_hand_offs_message(999), "已忽略 999 个打开其他网站的请求");
}

TEST_F(HandOffBudgetTest, ABurstThatGoesOnIsReportedEveryFiveSeconds) {
  EXPECT_TRUE(budget.take(at(0ms), Ask::Page));
  // A refusal every 100 ms for 12 s, each burst check as the timer makes
  // it, every 500 ms.
  std::vector<std::pair<std::chrono::milliseconds, size_t>> reports;
  for (auto t = 100ms; t <= 12s; t += 100ms) {
    EXPECT_FALSE(budget.take(at(t), Ask::Page));
    if (t.count() % 500 == 0) {
      if (const size_t refused = budget.take_finished_burst(at(t)))
        reports.emplace_back(t, refused);
    }
  }
  const auto end = 12s + HandOffBudget::kBurstGap;
  reports.emplace_back(end, budget.take_finished_burst(at(end)));
  const std::vector<std::pair<std::chrono::milliseconds, size_t>> expected = {
      {5000ms, 50}, {10000ms, 50}, {end, 20}};
  EXPECT_EQ(reports, expected);
}

TEST(WebPolicy, RefusesFormsAndFramesOfOtherSitesWithTheirAddress) {
  EXPECT_EQ(form_refusal_message("http://127.0.0.2/steal"),
            "拒绝向其他网站提交表单: http://127.0.0.2/steal");
  EXPECT_EQ(form_refusal_message("http://elsewhere.test/steal?token=secret#f"),
            "拒绝向其他网站提交表单: http://elsewhere.test/steal");
  EXPECT_EQ(frame_refusal_message("http://127.0.0.2/\nframe"),
            "拒绝在窗口中加载其他网站: http://127.0.0.2/?frame");
}

TEST(WebPolicy, ReducesASuggestedNameToAPlainFileName) {
  struct Case {
    const char* suggested;
    const char* expected;
  } cases[] = {
      {"report.csv", "report.csv"},
      {"../../.bashrc", ".bashrc"},
      {"/etc/cron.d/evil", "evil"},
      {"dir\\sub\\evil.bat", "evil.bat"},
      {"evil/", "download"},
      {"..", "download"},
      {".", "download"},
      {"", "download"},
      {"  ", "download"},
      {"a\nb\tc.txt", "abc.txt"},
      {"日志 2026.txt", "日志 2026.txt"},
      {"bad\xff.txt", "bad\xEF\xBF\xBD.txt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plain_file_name(c.suggested), c.expected) << c.suggested;
  }
}

TEST(WebPolicy, SavesInTheDownloadFolderOnlyWhereItIsAFolder) {
  const test::TempDir dir;
  const std::string downloads = dir / "Downloads";
  const std::string file = dir / "file";
  ASSERT_EQ(::mkdir(downloads.c_str(), 0700), 0);
  const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ::close(fd);
  const std::string home = dir.path();
  EXPECT_EQ(download_folder(downloads.c_str(), home.c_str()), downloads);
  EXPECT_EQ(download_folder(file.c_str(), home.c_str()), home);
  EXPECT_EQ(download_folder((dir / "missing").c_str(), home.c_str()), home);
  EXPECT_EQ(download_folder(nullptr, home.c_str()), home);
}

TEST(WebPolicy, ShowsAnAddressOnOneShortLine) {
  EXPECT_EQ(shown_address("file:///etc/passwd"), "file:///etc/passwd");
  EXPECT_EQ(shown_address("data:text/plain,a\nb\x7f"), "data:text/plain,a?b?");
  const std::string long_url = "data:," + std::string(500, 'x');
  EXPECT_EQ(shown_address(long_url), long_url.substr(0, 200) + "…");
  // Cut by characters, never inside one.
  std::string chinese;
  for (int i = 0; i < 300; ++i) chinese += "链";
  EXPECT_EQ(shown_address(chinese), chinese.substr(0, 200 * 3) + "…");
  EXPECT_EQ(shown_address(std::string(200, 'y')), std::string(200, 'y'));
  EXPECT_EQ(refusal_message("data:,a\nb"), "拒绝打开不支持的地址: data:,a?b");
}

}  // namespace
}  // namespace drovek::toolkit
