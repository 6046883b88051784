// Children nobody waits for: one reaper collects them all as they end.
#include "platform/spawn.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "process_fixtures.h"

namespace drovek {
namespace {

using test::eventually;

// Whether this process has a child, running or not yet collected.
bool has_children() {
  siginfo_t info{};
  return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

// Whether the process is gone: ended and collected. An uncollected child
// still answers.
bool collected(pid_t pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

pid_t start(const char* program, const char* argument) {
  const Result<pid_t, OsError> started =
      spawn_child({.program = program, .argument = argument, .in = {}, .out = {}, .err = {}});
  EXPECT_TRUE(started.ok());
  return started.ok() ? started.value() : -1;
}

TEST(ReapInBackground, CollectsEachChildAsItEndsWhileAnEarlierOneStillRuns) {
  ASSERT_FALSE(has_children());
  const pid_t slow = start("/bin/sleep", "3");
  reap_in_background(slow);
  std::vector<pid_t> quick;
  for (int i = 0; i < 50; ++i) {
    quick.push_back(start("/bin/true", ""));
    reap_in_background(quick.back());
  }
  EXPECT_TRUE(eventually([&] { return std::all_of(quick.begin(), quick.end(), collected); }));
  EXPECT_FALSE(collected(slow));
  EXPECT_TRUE(eventually([&] { return collected(slow); }));
  EXPECT_FALSE(has_children());
}

}  // namespace
}  // namespace drovek
