// Cutting the server's output into lines. Pure: it is handed bytes and hands
// out lines, and does no I/O of its own.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace drovek {

class LineSplitter {
 public:
  // Receives one line, without its "\n" and one "\r" directly before it; the
  // view is valid only during the call.
  using Sink = std::function<void(std::string_view line)>;

  // Takes the next bytes of the stream and hands every line they complete to
  // `sink`. A line may span any number of calls. False once the stream has
  // stopped at a line that is not valid UTF-8: that line is not handed out,
  // and neither is anything after it.
  bool feed(std::string_view bytes, const Sink& sink);

  // The end of the stream: the bytes after the last "\n", if any, form a last
  // line (a "\r" at its end stays).
  void finish(const Sink& sink);

 private:
  // Hands out one line, or stops the stream when it is not valid UTF-8.
  bool emit(std::string_view line, const Sink& sink);

  std::string partial_;  // bytes of a line whose "\n" has not come yet
  bool stopped_ = false;
};

}  // namespace drovek
