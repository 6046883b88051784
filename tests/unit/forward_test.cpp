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
#include "server/line_splitter.h"
#include "server/sidecar.h"
#include "stderr_capture.h"
#include "unused_port.h"

namespace drovek {
namespace {

using test::eventually;
using test::lines_of;
using test::StderrCapture;

const std::string kStandin = STANDIN_PATH;
const std::string kReplacement = "\xEF\xBF\xBD";

struct SplitCase {
  const char* what;
  std::vector<std::string> chunks;
  std::vector<std::string> lines;
};

// The lines the splitter makes of the chunks, with a piece limit of `limit`.
std::vector<std::string> split(const std::vector<std::string>& chunks, size_t limit) {
  LineSplitter splitter("> ", limit);
  std::string out;
  for (const std::string& chunk : chunks) splitter.feed(chunk, out);
  splitter.finish(out);
  std::vector<std::string> lines = lines_of(out);
  for (std::string& line : lines) {
    EXPECT_TRUE(line.starts_with("> ")) << line;
    line.erase(0, 2);
  }
  return lines;
}

TEST(LineSplitter, CutsAtLineFeedsAndReplacesWhatIsNotUtf8) {
  const std::string long_line(20000, 'x');
  const SplitCase cases[] = {
      {"CR LF and a last line without LF", {"a\r\nb"}, {"a", "b"}},
      {"a CR elsewhere stays", {"a\rb\n", "c\r"}, {"a\rb", "c\r"}},
      {"CR LF split across chunks", {"a\r", "\nb\r", "\n"}, {"a", "b"}},
      {"only one CR is removed", {"x\r\r\n"}, {"x\r"}},
      {"empty lines", {"\n", "\r\n"}, {"", ""}},
      {"a line over several chunks", {"ab", "", "cd\nef"}, {"abcd", "ef"}},
      {"a character split across chunks", {"\xE4", "\xB8", "\xAD\n"}, {"\xE4\xB8\xAD"}},
      {"a long line comes out whole",
       {long_line.substr(0, 8192), long_line.substr(8192), "\n"},
       {long_line}},
      {"nothing at all", {}, {}},
      {"forwarding goes on after an invalid line",
       {"ok\n\xFF\nafter\n", "more\n"},
       {"ok", kReplacement, "after", "more"}},
      {"each invalid sequence is one replacement",
       {"a\xE4\xB8z\xC0\xAF\n"},
       {"a" + kReplacement + "z" + kReplacement + kReplacement}},
      {"a character cut short at the end of a line",
       {"\xE4\xB8\r\n", "next\n"},
       {kReplacement, "next"}},
      {"a character cut short across chunks", {"\xE4", "x\n"}, {kReplacement + "x"}},
      {"a character cut short at the end of the stream",
       {"ok\nend\xC3"},
       {"ok", "end" + kReplacement}},
  };
  for (const SplitCase& c : cases) {
    EXPECT_EQ(split(c.chunks, LineSplitter::kMaxLineBytes), c.lines) << c.what;
  }
}

// The piece limit counts the bytes written for the line, after replacement,
// without prefix and line feed; here it is 8.
TEST(LineSplitter, CutsAnOverlongLineIntoPiecesAtCharacterBoundaries) {
  const SplitCase cases[] = {
      {"exactly the limit", {"12345678\n"}, {"12345678"}},
      {"one byte more", {"123456789\n"}, {"12345678", "9"}},
      {"the CR of CR LF does not count", {"12345678\r\n"}, {"12345678"}},
      {"nor when CR and LF come apart", {"12345678", "\r", "\n"}, {"12345678"}},
      {"a CR followed by more is part of the line", {"12345678\r", "x\n"}, {"12345678", "\rx"}},
      {"a CR at the end of the stream stays", {"123456789\r"}, {"12345678", "9\r"}},
      {"only the last CR goes", {"123456789\r\r\n"}, {"12345678", "9\r"}},
      {"a character never split", {"1234567\xE4\xB8\xAD\n"}, {"1234567", "\xE4\xB8\xAD"}},
      {"nor split when it comes in bytes",
       {"1234567\xE4", "\xB8", "\xAD", "8\n"},
       {"1234567",
        "\xE4\xB8\xAD"
        "8"}},
      {"a replacement counts three bytes", {"1234567\xFF\n"}, {"1234567", kReplacement}},
      {"many pieces over small chunks",
       {"abc", "defgh", "ijklmnop", "qrst\n"},
       {"abcdefgh", "ijklmnop", "qrst"}},
      {"the line after starts afresh", {"123456789\nab\n"}, {"12345678", "9", "ab"}},
  };
  for (const SplitCase& c : cases) EXPECT_EQ(split(c.chunks, 8), c.lines) << c.what;
}

TEST(LineSplitter, HoldsBackNoMoreThanAPieceWhateverTheStream) {
  LineSplitter splitter("");
  std::string out;
  const std::string chunk = std::string(8191, 'z') + "\xE4";  // every read ends mid-character
  size_t fed = 0;
  size_t pieces = 0;
  for (int i = 0; i < 2048; ++i) {  // 16 MiB without a line feed
    splitter.feed(chunk, out);
    fed += chunk.size();
    for (const std::string& piece : lines_of(out)) {
      ASSERT_LE(piece.size(), LineSplitter::kMaxLineBytes);
      ASSERT_EQ(piece.size(), LineSplitter::kMaxLineBytes) << "only the last piece may be short";
      ++pieces;
    }
    out.clear();
    ASSERT_LE(fed - pieces * LineSplitter::kMaxLineBytes, LineSplitter::kMaxLineBytes + 3);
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
  Result<LaunchedChild> child = launch_sidecar(kStandin, config);
  ASSERT_TRUE(child.ok()) << child.message();
  std::thread out_forwarder(forward_output, std::move(child.value().stdout_pipe));
  std::thread err_forwarder(forward_output, std::move(child.value().stderr_pipe));
  EXPECT_TRUE(
      eventually([&] { return stderr_capture.text().find("listening on") != std::string::npos; }));
  child.value().process.stop();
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
