#include "server/forward.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "process_fixtures.h"
#include "server/line_splitter.h"

namespace drovek {
namespace {

using test::eventually;
using test::StderrCapture;

struct SplitCase {
  const char* what;
  std::vector<std::string> chunks;
  std::vector<std::string> lines;
  bool still_going = true;  // what the last feed returned
};

TEST(LineSplitter, CutsAtLineFeedsAcrossChunksAndStopsAtTheFirstInvalidLine) {
  const std::string long_line(20000, 'x');
  const SplitCase cases[] = {
      {"CR LF and a last line without LF", {"a\r\nb"}, {"a", "b"}},
      {"a CR elsewhere stays", {"a\rb\n", "c\r"}, {"a\rb", "c\r"}},
      {"CR LF split across chunks", {"a\r", "\nb\r", "\n"}, {"a", "b"}},
      {"only one CR is removed", {"x\r\r\n"}, {"x\r"}},
      {"empty lines", {"\n", "\r\n"}, {"", ""}},
      {"a line over several chunks", {"ab", "", "cd\nef"}, {"abcd", "ef"}},
      {"a character split across chunks", {"\xE4\xB8", "\xAD\n"}, {"\xE4\xB8\xAD"}},
      {"a long line comes out whole",
       {long_line.substr(0, 8192), long_line.substr(8192), "\n"},
       {long_line}},
      {"nothing at all", {}, {}},
      {"nothing after an invalid line", {"ok\n\xFF\nafter\n", "more\n"}, {"ok"}, false},
      {"an invalid last line is dropped", {"ok\nend\xC3"}, {"ok"}},
      {"an invalid line cut by a CR", {"\xE4\xB8\r\n", "next\n"}, {}, false},
  };
  for (const SplitCase& c : cases) {
    std::vector<std::string> lines;
    const LineSplitter::Sink sink = [&](std::string_view line) { lines.emplace_back(line); };
    LineSplitter splitter;
    bool still_going = true;
    for (const std::string& chunk : c.chunks) still_going = splitter.feed(chunk, sink);
    splitter.finish(sink);
    EXPECT_EQ(lines, c.lines) << c.what;
    EXPECT_EQ(still_going, c.still_going) << c.what;
  }
}

// Forwards what `written` holds, written into a pipe and closed, and gives
// what reached standard error.
std::string forwarded(const std::string& written) {
  auto pipe = platform::cloexec_pipe();
  EXPECT_TRUE(pipe.ok());
  const int pipe_fds[2] = {pipe.value().read_end.release(), pipe.value().write_end.release()};
  std::thread writer([&] {
    EXPECT_EQ(::write(pipe_fds[1], written.data(), written.size()),
              static_cast<ssize_t>(written.size()));
    ::close(pipe_fds[1]);
  });
  std::string text;
  {
    StderrCapture stderr_capture;
    forward_output(UniqueFd(pipe_fds[0]));
    text = stderr_capture.text();
  }
  writer.join();
  errno = 0;
  EXPECT_EQ(::fcntl(pipe_fds[0], F_GETFD), -1);
  EXPECT_EQ(errno, EBADF) << "the read end was not closed";
  return text;
}

TEST(ForwardOutput, WritesEveryLineWithThePrefix) {
  EXPECT_EQ(forwarded("a\r\nb"), "[drovek-server] a\n[drovek-server] b\n");
  EXPECT_EQ(forwarded("\nlast\n"), "[drovek-server] \n[drovek-server] last\n");
  EXPECT_EQ(forwarded(""), "");
  // Longer than one read of 8192 bytes, which ends inside its last character.
  const std::string long_line = std::string(8190, 'y') + "\xE4\xB8\xAD";
  EXPECT_EQ(forwarded(long_line + "\r\nz"),
            "[drovek-server] " + long_line + "\n[drovek-server] z\n");
}

TEST(ForwardOutput, InvalidLineStopsItsOwnStreamOnly) {
  const auto old_sigpipe = ::signal(SIGPIPE, SIG_IGN);
  auto out_pipe = platform::cloexec_pipe();
  auto err_pipe = platform::cloexec_pipe();
  ASSERT_TRUE(out_pipe.ok() && err_pipe.ok());
  const int out[2] = {out_pipe.value().read_end.release(), out_pipe.value().write_end.release()};
  const int err[2] = {err_pipe.value().read_end.release(), err_pipe.value().write_end.release()};
  std::string text;
  {
    StderrCapture stderr_capture;
    std::thread out_forwarder(forward_output, UniqueFd(out[0]));
    std::thread err_forwarder(forward_output, UniqueFd(err[0]));
    ASSERT_EQ(::write(out[1], "first\n", 6), 6);
    ASSERT_EQ(::write(err[1], "bad \xFF line\nnever\n", 17), 17);
    // The stopped stream's pipe is closed: writing into it fails.
    EXPECT_TRUE(eventually([&] { return ::write(err[1], "x\n", 2) < 0 && errno == EPIPE; }));
    ASSERT_EQ(::write(out[1], "second\n", 7), 7);
    ::close(out[1]);
    ::close(err[1]);
    out_forwarder.join();
    err_forwarder.join();
    text = stderr_capture.text();
  }
  EXPECT_EQ(text, "[drovek-server] first\n[drovek-server] second\n");
  ::signal(SIGPIPE, old_sigpipe);
}

}  // namespace
}  // namespace drovek
