#include "server/forward.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "lines.h"
#include "platform/platform.h"
#include "process_fixtures.h"
#include "server/launched_server.h"
#include "stderr_capture.h"
#include "unused_port.h"

namespace drovek {
namespace {

using test::eventually;
using test::lines_of;
using test::StderrCapture;

const std::string kStandin = STANDIN_PATH;
const std::string kReplacement = "\xEF\xBF\xBD";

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
  // 64 KiB exactly, then a character that would not fit any more.
  const std::string full(65536, 'f');
  EXPECT_EQ(
      forwarded(full + "\r\n" + full + "\xE4\xB8\xAD\r\n"),
      "[drovek-server] " + full + "\n[drovek-server] " + full + "\n[drovek-server] \xE4\xB8\xAD\n");
}

TEST(ForwardOutput, ForwardsPiecesOfALineThatNeverEnds) {
  auto pipe = platform::cloexec_pipe();
  ASSERT_TRUE(pipe.ok());
  StderrCapture stderr_capture;
  std::thread forwarder(forward_output, std::move(pipe.value().read_end));
  const std::string mebibyte(1 << 20, 'n');
  ASSERT_EQ(::write(pipe.value().write_end.get(), mebibyte.data(), mebibyte.size()),
            static_cast<ssize_t>(mebibyte.size()));
  // Out before the line has ended: sixteen pieces, each a whole line.
  const std::string piece = "[drovek-server] " + std::string(65536, 'n') + "\n";
  EXPECT_TRUE(eventually([&] { return stderr_capture.text().size() == 15 * piece.size(); }));
  pipe.value().write_end.reset();
  forwarder.join();
  std::string expected;
  for (int i = 0; i < 16; ++i) expected += piece;
  EXPECT_EQ(stderr_capture.text(), expected);
}

// The last lines of both streams are kept as they went out, without the
// prefix, and standard error gets what it gets without them being kept.
TEST(ForwardOutput, KeepsTheLastLinesOfBothStreamsBesideWhatItForwards) {
  std::string first, second, kept;
  for (int i = 1; i <= 20; ++i) first += "out " + std::to_string(i) + "\r\n";
  for (int i = 1; i <= 20; ++i)
    second += "err " + std::to_string(i) + (i == 20 ? " \xFF" : "") + "\n";
  for (int i = 11; i <= 20; ++i) kept += "out " + std::to_string(i) + "\n";
  for (int i = 1; i <= 19; ++i) kept += "err " + std::to_string(i) + "\n";
  kept += "err 20 " + kReplacement;
  const std::string without_keeping = forwarded(first + second);

  auto out = platform::cloexec_pipe();
  auto err = platform::cloexec_pipe();
  ASSERT_TRUE(out.ok() && err.ok());
  const auto recent = std::make_shared<RecentOutput>();
  StderrCapture stderr_capture;
  std::thread forwarder([&] {
    forward_server_output(
        {.out = std::move(out.value().read_end),
         .err = std::move(err.value().read_end),
         .exit_watch = {}},
        [] {}, recent);
  });
  // One stream after the other, so that their order is known.
  const auto write_and_close = [](UniqueFd& fd, const std::string& bytes) {
    EXPECT_EQ(::write(fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    fd.reset();
  };
  write_and_close(out.value().write_end, first);
  EXPECT_TRUE(eventually([&] { return stderr_capture.text().size() > 20 * 16; }));
  write_and_close(err.value().write_end, second);
  forwarder.join();

  EXPECT_EQ(recent->text(), kept);
  EXPECT_EQ(stderr_capture.text(), without_keeping);
}

// A real server writing what is not UTF-8 on one stream and an overlong line
// on the other: both keep being forwarded, so its later writes still arrive.
TEST(ForwardOutput, KeepsForwardingAServerThatWritesInvalidBytesAndLongLines) {
  test::TempDir dir;
  const std::string config = dir / "server.toml";
  test::write_bytes(config, "control_addr = \"127.0.0.1:" + std::to_string(unused_port()) + "\"\n");
  const std::string long_line = std::string(65535, 'a');
  test::ScopedEnv err("DROVEK_STANDIN_STDERR", "bad \\xFF line\\nafter bad\\n");
  test::ScopedEnv out("DROVEK_STANDIN_STDOUT", long_line +
                                                   "\xE4\xB8\xAD"
                                                   "b\\r\\nnext\\n");
  // The line it logs once it listens comes well after the invalid one.
  test::ScopedEnv delay("DROVEK_STANDIN_DELAY_MS", "300");

  StderrCapture stderr_capture;
  Result<ServerLaunch> child = launch_server(kStandin, config, nullptr);
  ASSERT_TRUE(child.ok()) << child.message();
  std::thread out_forwarder(forward_output, std::move(child.value().stdout_pipe));
  std::thread err_forwarder(forward_output, std::move(child.value().stderr_pipe));
  EXPECT_TRUE(
      eventually([&] { return stderr_capture.text().find("listening on") != std::string::npos; }));
  child.value().server->stop();
  out_forwarder.join();
  err_forwarder.join();

  const std::vector<std::string> lines = lines_of(stderr_capture.text());
  const auto at = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), "[drovek-server] " + line) - lines.begin();
  };
  const std::string listening = lines.empty() ? "" : lines.back().substr(16);
  EXPECT_TRUE(listening.starts_with("drovek-server (stand-in) listening on ")) << listening;
  const std::vector<std::string> err_lines = {"bad " + kReplacement + " line", "after bad",
                                              listening};
  const std::vector<std::string> out_lines = {long_line,
                                              "\xE4\xB8\xAD"
                                              "b",
                                              "next"};
  EXPECT_EQ(lines.size(), err_lines.size() + out_lines.size());
  for (const auto& stream : {err_lines, out_lines}) {
    for (size_t i = 0; i < stream.size(); ++i) {
      EXPECT_LT(at(stream[i]), static_cast<ptrdiff_t>(lines.size())) << stream[i].substr(0, 40);
      if (i > 0) {
        EXPECT_LT(at(stream[i - 1]), at(stream[i])) << stream[i].substr(0, 40);
      }
    }
  }
}

}  // namespace
}  // namespace drovek
