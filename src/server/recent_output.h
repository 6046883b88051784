// The last lines a launched server wrote, for the window's page that tells
// of its end: its own words on why, which standard error alone would hide.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

namespace drovek {

class RecentOutput {
 public:
  static constexpr size_t kMaxLines = 30;
  // For the lines and the line feeds between them; a line longer than this
  // alone is kept cut to its first kMaxBytes (whole characters).
  static constexpr size_t kMaxBytes = 16 * 1024;

  // Keeps the lines of `forwarded`, valid UTF-8 in whole lines as the
  // forwarding writes them (`prefix`, the line, "\n"), without the prefix,
  // dropping the oldest beyond the limits. Looks only at as much of the end
  // as can be kept. Any thread.
  void keep(std::string_view forwarded, std::string_view prefix);

  // The lines kept, oldest first, joined by "\n". Any thread.
  std::string text() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> lines_;
  size_t bytes_ = 0;  // of the lines and the line feeds between them
};

}  // namespace drovek
