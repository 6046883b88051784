/*
 * Picks the last lines of each forwarded chunk that fit both limits before taking the lock, then
 * appends them under it and evicts the oldest, so the lock is not held during the scan.
 */
#include "server/recent_output.h"

#include <vector>

namespace drovek {
namespace {

// The first `limit` bytes of valid UTF-8 text, without a character cut short.
std::string_view cut_to(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text;
  // text[end] is the first byte dropped: if it continues a character, the cut moves back to that
  // character's start, so a three-byte one beginning at limit - 1 goes whole.
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

void RecentOutput::keep(std::string_view forwarded, std::string_view prefix) {
  // The newest lines that can stay, newest first, found from the end.
  std::vector<std::string_view> newest;
  size_t bytes = 0;
  size_t end = forwarded.size();
  if (end > 0 && forwarded[end - 1] == '\n') --end;
  while (end > 0 && newest.size() < kMaxLines) {
    const size_t newline = forwarded.rfind('\n', end - 1);
    const size_t start = newline == std::string_view::npos ? 0 : newline + 1;
    std::string_view line = forwarded.substr(start, end - start);
    if (line.starts_with(prefix)) line.remove_prefix(prefix.size());
    const size_t needed = line.size() + (newest.empty() ? 0 : 1);
    if (!newest.empty() && bytes + needed > kMaxBytes) break;
    line = cut_to(line, kMaxBytes);
    newest.push_back(line);
    // Only the newest line can have been cut, so it counts at its cut size.
    bytes += newest.size() == 1 ? line.size() : needed;
    if (start == 0) break;
    end = start - 1;
  }
  if (newest.empty()) return;

  std::lock_guard lock(mutex_);
  for (auto line = newest.rbegin(); line != newest.rend(); ++line) {
    bytes_ += (lines_.empty() ? 0 : 1) + line->size();
    lines_.emplace_back(*line);
  }
  // The new lines fit the limits by themselves, so this stops at the latest when only they are
  // left.
  while (lines_.size() > kMaxLines || bytes_ > kMaxBytes) {
    bytes_ -= lines_.front().size() + (lines_.size() > 1 ? 1 : 0);
    lines_.pop_front();
  }
}

std::string RecentOutput::text() const {
  std::lock_guard lock(mutex_);
  std::string text;
  text.reserve(bytes_);
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines_[i];
  }
  return text;
}

}  // namespace drovek
