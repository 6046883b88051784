// Server log lines of one kind of text and one length, as the forwarding
// benchmarks feed them: forward_bench in its own process, drovek-bench-log-lines
// as a process of its own for the whole-process figures.
#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

namespace drovek::bench {

enum class Text {
  Ascii,      // plain ASCII log lines
  ThreeByte,  // Chinese: three-byte characters, the odd ASCII word
  Mixed,      // the same with one character in ten of four bytes (emoji, rarer CJK, symbols)
};

inline constexpr Text kTexts[] = {Text::Ascii, Text::ThreeByte, Text::Mixed};

inline std::string_view text_name(Text text) {
  switch (text) {
    case Text::Ascii:
      return "ascii";
    case Text::ThreeByte:
      return "three_byte";
    case Text::Mixed:
      return "mixed";
  }
  return "";
}

// An invalid byte about every 4 KiB of text, where the lines are UTF-8.
inline constexpr size_t kInvalidEvery = 4096;

// The i-th character of a line of UTF-8 text (`i` counts from the line's
// number, so that lines differ).
inline std::string_view utf8_character(Text text, size_t i) {
  static constexpr std::string_view kThreeByte[] = {
      "证", "书", "续", "期", "失", "败", ",",  "稍", "后", "重", "试", "连", "接",
      "隧", "道", "已", "建", "立", "客", "户", "端", "断", "开", "。", "数", "据"};
  // Emoji, CJK of the supplementary planes, musical and mathematical symbols.
  static constexpr std::string_view kFourByte[] = {"😀", "🚀", "𠀋", "𝄞", "🎉", "𩸽", "𝑥", "🀄"};
  if (i % 29 == 0) return " ok";
  if (text == Text::Mixed && i % 10 == 5) return kFourByte[i / 10 % std::size(kFourByte)];
  return kThreeByte[i % std::size(kThreeByte)];
}

// Appends line `n` of `line_bytes` bytes with its end (CR LF in one line of
// four, as many servers write). `since_invalid` counts the bytes since the
// last invalid one, from line to line.
inline void append_log_line(std::string& out, Text text, size_t line_bytes, size_t n,
                            size_t& since_invalid) {
  const size_t end_bytes = n % 4 == 1 ? 2 : 1;
  const size_t length = line_bytes > end_bytes ? line_bytes - end_bytes : 0;
  const size_t start = out.size();
  if (line_bytes >= 100) {
    out.append(n % 2 == 0 ? "INFO " : "WARN ").append(std::to_string(n)).push_back(' ');
  }
  if (text == Text::Ascii) {
    static constexpr std::string_view kWords =
        "drovek_server::edge accepted tcp peer=127.0.0.1:40312 tunnel=t-88 frame stream=7 "
        "len=1420 window=65535 GET /api/tunnels 200 1.2ms agent=a-19 ";
    while (out.size() - start < length) {
      out.append(kWords.substr(0, length - (out.size() - start)));
    }
  } else {
    for (size_t i = n;; ++i) {
      const std::string_view next =
          since_invalid >= kInvalidEvery ? std::string_view("\xFF") : utf8_character(text, i);
      if (out.size() - start + next.size() > length) break;
      out.append(next);
      since_invalid = next == "\xFF" ? 0 : since_invalid + next.size();
    }
    out.append(length - (out.size() - start), '.');
  }
  out.append(end_bytes == 2 ? "\r\n" : "\n");
}

// Whole lines of at least `bytes` bytes in all.
inline std::string log_text(Text text, size_t line_bytes, size_t bytes) {
  std::string out;
  out.reserve(bytes + line_bytes + 16);
  size_t since_invalid = 0;
  for (size_t n = 0; out.size() < bytes; ++n) {
    append_log_line(out, text, line_bytes, n, since_invalid);
  }
  return out;
}

}  // namespace drovek::bench
