#include "server/line_splitter.h"

#include <algorithm>
#include <cstring>

#include "common/text.h"

namespace drovek {
namespace {

bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

LineSplitter::LineSplitter(std::string_view prefix, size_t max_line_bytes)
    : prefix_(prefix), max_line_bytes_(std::max<size_t>(max_line_bytes, 4)) {}

void LineSplitter::feed(std::string_view bytes, std::string& out) {
  while (!bytes.empty()) {
    const void* newline = std::memchr(bytes.data(), '\n', bytes.size());
    if (newline == nullptr) {
      render(bytes, false);
      cut_pieces(out, false);
      return;
    }
    const size_t length = static_cast<size_t>(static_cast<const char*>(newline) - bytes.data());
    const std::string_view line = bytes.substr(0, length);
    bytes.remove_prefix(length + 1);
    if (line_.empty() && tail_.empty()) {
      // The whole line came in this chunk: straight to the output, unless it
      // is too long for one piece.
      const std::string_view text = line.ends_with('\r') ? line.substr(0, length - 1) : line;
      const size_t start = out.size();
      out.append(prefix_);
      append_lossy_utf8(out, text);
      if (out.size() - start - prefix_.size() <= max_line_bytes_) {
        out.push_back('\n');
        continue;
      }
      out.resize(start);
    }
    end_line(line, out);
  }
}

void LineSplitter::finish(std::string& out) {
  if (line_.empty() && tail_.empty()) return;
  render({}, true);
  cut_pieces(out, true);
  emit(line_, out);
  line_.clear();
}

void LineSplitter::render(std::string_view bytes, bool line_ends) {
  if (!tail_.empty()) {
    scratch_.assign(tail_).append(bytes);
    tail_.clear();
    bytes = scratch_;
  }
  if (!line_ends) {
    const size_t cut_short = incomplete_utf8_tail(bytes);
    tail_.assign(bytes.substr(bytes.size() - cut_short));
    bytes.remove_suffix(cut_short);
  }
  append_lossy_utf8(line_, bytes);
}

void LineSplitter::cut_pieces(std::string& out, bool line_ends) {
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

void LineSplitter::end_line(std::string_view rest, std::string& out) {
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

void LineSplitter::emit(std::string_view line, std::string& out) const {
  out.append(prefix_).append(line).push_back('\n');
}

}  // namespace drovek
