// Cutting the server's output into lines. Pure: it is handed bytes and hands
// out lines, and does no I/O of its own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/byte_block.h"

namespace drovek {

// Turns a stream of bytes into lines, each written to an output buffer as
// prefix + line + "\n". A line is what comes before a "\n", without one "\r"
// directly before it; at the end of the stream, what is left forms a last
// line. Each invalid UTF-8 sequence becomes U+FFFD. A line longer than the
// limit comes out in pieces, each a line of its own: every piece but the last
// holds as many whole characters as fit in the limit, counted in the bytes
// written (after replacement, without prefix and "\n"). Holds at most a
// piece and one fed chunk of the line in progress, whatever the stream holds.
class LineSplitter {
 public:
  static constexpr size_t kMaxLineBytes = 64 * 1024;

  // `prefix` must outlive the splitter; `max_line_bytes` is at least 4, so
  // that every character fits.
  explicit LineSplitter(std::string_view prefix, size_t max_line_bytes = kMaxLineBytes);

  // Takes the next bytes of the stream and appends to `out` every line or
  // piece they complete. A line may span any number of calls.
  void feed(std::string_view bytes, ByteBlock& out);

  // The end of the stream: appends what is left as a last line, if anything
  // is (a "\r" at its end stays).
  void finish(ByteBlock& out);

 private:
  // Renders bytes of the line in progress into `line_`; unless the line ends
  // here, a character cut short at their end waits in `tail_`.
  void render(std::string_view bytes, bool line_ends);
  // Renders the character cut short in `tail_` with the first of `bytes`, as
  // few as it takes; how many it took.
  size_t complete_tail(std::string_view bytes, bool line_ends);
  // Appends the pieces of `line_` known to be whole to `out`.
  void cut_pieces(ByteBlock& out, bool line_ends);
  // Renders more bytes of the line in progress, which goes on past them, and
  // appends the pieces they complete.
  void continue_line(std::string_view bytes, ByteBlock& out);
  // Ends the line in progress, whose last bytes are `rest`.
  void end_line(std::string_view rest, ByteBlock& out);
  void emit(std::string_view line, ByteBlock& out) const;
  // Copies the whole lines at the start of `bytes`, each with its prefix,
  // while they are valid UTF-8 and fit in one piece; how many bytes it took.
  size_t copy_valid_lines(std::string_view bytes, ByteBlock& out) const;
  // Appends the whole line, rendered, when it fits in one piece; whether it
  // did (else `out` is as before).
  bool append_lossy_line(std::string_view text, ByteBlock& out);

  // Prefixes and lines up to this long are copied in one fixed-size step.
  static constexpr size_t kShort = 16;
  static constexpr size_t kSlack = kShort;
  // How far past a line's end its bytes are checked for UTF-8 in one go.
  static constexpr size_t kCheckAhead = 4096;
  // How far past a piece a step of a long line takes it.
  static constexpr size_t kStepSlack = 8;

  std::string_view prefix_;
  char short_prefix_[kShort] = {};  // the prefix, if it is short, padded
  size_t max_line_bytes_;
  std::string line_;   // the line in progress, rendered, not yet written
  std::string tail_;   // up to 3 bytes of a character cut short
  std::string lossy_;  // a whole line with an invalid byte, rendered
};

}  // namespace drovek
