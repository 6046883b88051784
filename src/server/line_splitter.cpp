#include "server/line_splitter.h"

#include "common/text.h"

namespace drovek {

bool LineSplitter::feed(std::string_view bytes, const Sink& sink) {
  while (!stopped_) {
    const size_t newline = bytes.find('\n');
    if (newline == std::string_view::npos) {
      partial_.append(bytes);
      break;
    }
    std::string_view line = bytes.substr(0, newline);
    bytes.remove_prefix(newline + 1);
    if (!partial_.empty()) {
      // The line began in an earlier chunk.
      partial_.append(line);
      line = partial_;
    }
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!emit(line, sink)) break;
    partial_.clear();
  }
  return !stopped_;
}

void LineSplitter::finish(const Sink& sink) {
  if (!stopped_ && !partial_.empty()) emit(partial_, sink);
  partial_.clear();
  stopped_ = true;
}

bool LineSplitter::emit(std::string_view line, const Sink& sink) {
  if (!is_valid_utf8(line)) {
    stopped_ = true;
    partial_.clear();
    return false;
  }
  sink(line);
  return true;
}

}  // namespace drovek
