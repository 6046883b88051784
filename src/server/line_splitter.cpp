#include "server/line_splitter.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/text.h"

namespace drovek {
namespace {

bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The first "\n" in [begin, end), or nullptr. The first sixteen bytes are
// looked at in place, eight at a time, as a short line ends there.
const char* find_newline(const char* begin, const char* end) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint64_t kOnes = 0x0101010101010101u;
    for (int step = 0; step < 2 && end - begin >= 8; ++step, begin += 8) {
      uint64_t word;
      std::memcpy(&word, begin, 8);
      word ^= kOnes * '\n';  // a line feed becomes a zero byte
      // The lowest bit set marks the first zero byte; higher ones may be false.
      const uint64_t zero = (word - kOnes) & ~word & (kOnes << 7);
      if (zero != 0) return begin + std::countr_zero(zero) / 8;
    }
  }
  return static_cast<const char*>(std::memchr(begin, '\n', static_cast<size_t>(end - begin)));
}

// A line without the "\r" of a CR LF ending.
std::string_view without_cr(std::string_view line) {
  return line.ends_with('\r') ? line.substr(0, line.size() - 1) : line;
}

}  // namespace

LineSplitter::LineSplitter(std::string_view prefix, size_t max_line_bytes)
    : prefix_(prefix), max_line_bytes_(std::max<size_t>(max_line_bytes, 4)) {
  std::memcpy(short_prefix_, prefix_.data(), std::min(prefix_.size(), kShort));
}

void LineSplitter::feed(std::string_view bytes, ByteBlock& out) {
  while (!bytes.empty()) {
    if (line_.empty() && tail_.empty()) {
      bytes.remove_prefix(copy_valid_lines(bytes, out));
      if (bytes.empty()) return;
    }
    const void* newline = std::memchr(bytes.data(), '\n', bytes.size());
    if (newline == nullptr) {
      continue_line(bytes, out);
      return;
    }
    const size_t length = static_cast<size_t>(static_cast<const char*>(newline) - bytes.data());
    const std::string_view line = bytes.substr(0, length);
    bytes.remove_prefix(length + 1);
    // A whole line with an invalid byte goes straight to the output too,
    // unless it is too long for one piece.
    if (line_.empty() && tail_.empty() && append_lossy_line(without_cr(line), out)) continue;
    end_line(line, out);
  }
}

size_t LineSplitter::copy_valid_lines(std::string_view bytes, ByteBlock& out) const {
  // Written in place rather than appended piece by piece, and short lines
  // found and copied in fixed-size steps: with lines of a few dozen bytes,
  // calls and bookkeeping would cost more than the copying. `out` keeps
  // kSlack bytes of room past each line for the fixed-size copies.
  const char* const end = bytes.data() + bytes.size();
  size_t at = out.size();
  out.reserve(at + bytes.size() + prefix_.size() + 1 + kSlack);
  const char* begin = bytes.data();
  // The bytes before `valid_end` are known to be valid UTF-8: checked for
  // many short lines in one go rather than line by line, where the branches
  // at each line's ends would cost more than the check.
  const char* valid_end = begin;
  while (begin < end) {
    const char* newline = find_newline(begin, end);
    if (newline == nullptr) break;
    const std::string_view text = without_cr({begin, static_cast<size_t>(newline - begin)});
    if (text.size() > max_line_bytes_) break;
    if (newline > valid_end) {
      // Not past what is left, nor far past this line: the rest of a read
      // may be a line in progress, which is checked as it is rendered.
      const size_t ahead = std::max(static_cast<size_t>(newline - begin) + 1, kCheckAhead);
      const size_t span = std::min(ahead, static_cast<size_t>(end - begin));
      // A character cut at the end of the span lies past this line's end.
      valid_end = begin + valid_utf8_prefix({begin, span});
      if (newline > valid_end) break;
    }
    const bool short_line = text.size() <= kShort && end - begin >= static_cast<ptrdiff_t>(kShort);
    const size_t needed = prefix_.size() + text.size() + 1;
    if (out.capacity() - at < needed + kSlack) {
      out.set_size(at);
      out.reserve(at + needed + kSlack);
    }
    char* to = out.data() + at;
    if (prefix_.size() <= kShort) {
      std::memcpy(to, short_prefix_, kShort);
    } else {
      std::memcpy(to, prefix_.data(), prefix_.size());
    }
    if (short_line) {
      std::memcpy(to + prefix_.size(), begin, kShort);
    } else {
      std::memcpy(to + prefix_.size(), begin, text.size());
    }
    to[needed - 1] = '\n';
    at += needed;
    begin = newline + 1;
  }
  out.set_size(at);
  return static_cast<size_t>(begin - bytes.data());
}

bool LineSplitter::append_lossy_line(std::string_view text, ByteBlock& out) {
  lossy_.clear();
  append_lossy_utf8(lossy_, text);
  if (lossy_.size() > max_line_bytes_) return false;
  emit(lossy_, out);
  return true;
}

void LineSplitter::finish(ByteBlock& out) {
  if (line_.empty() && tail_.empty()) return;
  render({}, true);
  cut_pieces(out, true);
  emit(line_, out);
  line_.clear();
}

void LineSplitter::render(std::string_view bytes, bool line_ends) {
  if (!tail_.empty()) {
    bytes.remove_prefix(complete_tail(bytes, line_ends));
    if (!tail_.empty()) return;
  }
  if (!line_ends) {
    const size_t cut_short = incomplete_utf8_tail(bytes);
    tail_.assign(bytes.substr(bytes.size() - cut_short));
    bytes.remove_suffix(cut_short);
  }
  append_lossy_utf8(line_, bytes);
}

size_t LineSplitter::complete_tail(std::string_view bytes, bool line_ends) {
  // `tail_` starts a sequence whose lead tells its length.
  const auto lead = static_cast<unsigned char>(tail_[0]);
  const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  const size_t from_tail = tail_.size();
  std::string sequence = tail_;
  sequence.append(bytes.substr(0, length - from_tail));
  tail_.clear();
  if (sequence.size() == length && is_valid_utf8(sequence)) {
    line_.append(sequence);
    return length - from_tail;
  }
  if (incomplete_utf8_tail(sequence) == sequence.size()) {
    // Still cut short: the bytes ran out before the character did.
    if (line_ends) {
      append_lossy_utf8(line_, sequence);
    } else {
      tail_ = sequence;
    }
    return bytes.size();
  }
  // Invalid: what begins a sequence becomes one U+FFFD, and the bytes after
  // it start afresh.
  size_t maximal = sequence.size() - 1;
  while (maximal > from_tail && incomplete_utf8_tail(sequence.substr(0, maximal)) != maximal) {
    --maximal;
  }
  append_lossy_utf8(line_, std::string_view(sequence).substr(0, maximal));
  return maximal - from_tail;
}

void LineSplitter::cut_pieces(ByteBlock& out, bool line_ends) {
  // A "\r" at the very end goes if a "\n" follows it, so it does not count
  // yet: a piece cut before it could leave an empty piece behind.
  const size_t undecided = !line_ends && tail_.empty() && line_.ends_with('\r') ? 1 : 0;
  size_t start = 0;
  while (line_.size() - start > max_line_bytes_ + undecided) {
    // `line_` is valid UTF-8, so a character begins at most 3 bytes back.
    size_t cut = start + max_line_bytes_;
    while (is_continuation(line_[cut])) --cut;
    emit(std::string_view(line_).substr(start, cut - start), out);
    start = cut;
  }
  line_.erase(0, start);
}

void LineSplitter::continue_line(std::string_view bytes, ByteBlock& out) {
  // In steps that each take the line in progress just past a piece, so that
  // a cut leaves a few bytes to move to its front, not most of a read.
  while (!bytes.empty()) {
    const size_t held = std::min(line_.size(), max_line_bytes_);
    const size_t step = std::min(bytes.size(), max_line_bytes_ + kStepSlack - held);
    render(bytes.substr(0, step), false);
    cut_pieces(out, false);
    bytes.remove_prefix(step);
  }
}

void LineSplitter::end_line(std::string_view rest, ByteBlock& out) {
  if (rest.size() > 1) {  // all but the last byte, which may be the "\r" of CR LF
    continue_line(rest.substr(0, rest.size() - 1), out);
    rest.remove_prefix(rest.size() - 1);
  }
  if (rest.ends_with('\r')) {
    rest.remove_suffix(1);
  } else if (rest.empty() && tail_.empty() && line_.ends_with('\r')) {
    line_.pop_back();  // the "\r" came in the chunk before the "\n"
  }
  render(rest, true);
  cut_pieces(out, true);
  emit(line_, out);
  line_.clear();
}

void LineSplitter::emit(std::string_view line, ByteBlock& out) const {
  out.append(prefix_).append(line).push_back('\n');
}

}  // namespace drovek
