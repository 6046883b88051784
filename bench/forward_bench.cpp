// Output forwarding: forward_output copying a stream of server log lines from
// a pipe to standard error (the null device), against two floors run on the
// same stream from the same kind of pipe to the null device: cat, which only
// copies, and sed adding the prefix, which also cuts lines. One cell per kind
// of text and line length; a few cells also forward 2 GiB in one stream to
// show that the shell's memory does not grow with what it forwards.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/log.h"
#include "floor_report.h"
#include "platform/platform.h"
#include "server/forward.h"

extern char** environ;

namespace {

constexpr size_t kStreamBytes = size_t{32} << 20;
constexpr int kMemoryRounds = 64;  // 64 × 32 MiB: 2 GiB in one stream

enum class Text { Ascii, Cjk };

struct Cell {
  Text text;
  size_t line_bytes;  // with the line feed
  std::string name;
};

// An invalid byte about every 4 KiB of text, where the lines are UTF-8.
constexpr size_t kInvalidEvery = 4096;

// The text of one line of `length` bytes before its end (CR LF in one line of
// four, as many servers write); `n` numbers it.
void append_line(std::string& out, const Cell& cell, size_t n, size_t& since_invalid) {
  const size_t end_bytes = n % 4 == 1 ? 2 : 1;
  const size_t length = cell.line_bytes > end_bytes ? cell.line_bytes - end_bytes : 0;
  const size_t start = out.size();
  if (cell.line_bytes >= 100) {
    out.append(n % 2 == 0 ? "INFO " : "WARN ").append(std::to_string(n)).push_back(' ');
  }
  if (cell.text == Text::Ascii) {
    static constexpr std::string_view kWords =
        "drovek_server::edge accepted tcp peer=127.0.0.1:40312 tunnel=t-88 frame stream=7 "
        "len=1420 window=65535 GET /api/tunnels 200 1.2ms agent=a-19 ";
    while (out.size() - start < length) {
      out.append(kWords.substr(0, length - (out.size() - start)));
    }
  } else {
    // Chinese, with the odd ASCII word and punctuation of a log line.
    static constexpr std::string_view kChars[] = {
        "证", "书", "续", "期", "失", "败", ",",  "稍", "后", "重", "试", "连", "接",
        "隧", "道", "已", "建", "立", "客", "户", "端", "断", "开", "。", "数", "据"};
    for (size_t i = n; out.size() - start + 3 <= length; ++i) {
      const size_t before = out.size();
      if (since_invalid >= kInvalidEvery) {
        out.push_back('\xFF');
        since_invalid = 0;
      } else if (i % 29 == 0) {
        out.append(" ok");
      } else {
        out.append(kChars[i % std::size(kChars)]);
      }
      since_invalid += out.size() - before;
    }
    out.append(length - (out.size() - start), '.');
  }
  out.append(end_bytes == 2 ? "\r\n" : "\n");
}

std::string make_stream(const Cell& cell) {
  std::string text;
  text.reserve(kStreamBytes + cell.line_bytes + 16);
  size_t since_invalid = 0;
  for (size_t n = 0; text.size() < kStreamBytes; ++n) append_line(text, cell, n, since_invalid);
  return text;
}

// The stream of the cell being measured; one at a time, as the cells run in
// turn.
const std::string& stream_of(const Cell& cell) {
  static std::string name;
  static std::string stream;
  if (name != cell.name) {
    stream = std::string();
    stream = make_stream(cell);
    name = cell.name;
  }
  return stream;
}

// A pipe with a thread that writes the stream into it `rounds` times and
// closes it.
class Feed {
 public:
  Feed(std::string_view bytes, int rounds) {
    auto pipe = drovek::platform::cloexec_pipe();
    if (!pipe.ok()) return;
    read_end_ = std::move(pipe.value().read_end);
    writer_ = std::thread([write_end = std::move(pipe.value().write_end), bytes, rounds] {
      for (int round = 0; round < rounds; ++round) {
        for (std::string_view rest = bytes; !rest.empty();) {
          const ssize_t n = ::write(write_end.get(), rest.data(), rest.size());
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) return;  // the reader has gone
          rest.remove_prefix(static_cast<size_t>(n));
        }
      }
    });
  }
  Feed(const Feed&) = delete;
  Feed& operator=(const Feed&) = delete;
  ~Feed() {
    if (writer_.joinable()) writer_.join();
  }

  bool ok() const { return writer_.joinable(); }
  // The read end, for its one reader to own.
  drovek::UniqueFd take_read_end() { return std::move(read_end_); }

 private:
  drovek::UniqueFd read_end_;
  std::thread writer_;
};

int null_device() {
  static const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  return fd;
}

// Forwards `rounds` times the stream, standard error on the null device;
// whether every line was written.
bool forward_once(const std::string& stream, int rounds) {
  Feed feed(stream, rounds);
  if (!feed.ok()) return false;
  const int saved_stderr = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  ::dup2(null_device(), STDERR_FILENO);
  drovek::forward_output(feed.take_read_end());
  // Written by the writer thread: done once it has written the last line.
  const bool written = drovek::flush_log(std::chrono::seconds(120));
  ::dup2(saved_stderr, STDERR_FILENO);
  ::close(saved_stderr);
  return written;
}

void forward(benchmark::State& state, const Cell& cell) {
  const std::string& stream = stream_of(cell);
  for (auto _ : state) {
    if (!forward_once(stream, 1)) {
      state.SkipWithError("not written");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}

// The process's peak resident memory, in KiB.
int64_t peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
#ifdef __APPLE__
  return usage.ru_maxrss / 1024;  // bytes there
#else
  return usage.ru_maxrss;
#endif
}

// The peak's growth over one stream of 2 GiB, after one round of the same
// stream has warmed up the buffers. These run first, before other streams
// have raised the peak.
void forward_memory(benchmark::State& state, const Cell& cell) {
  const std::string& stream = stream_of(cell);
  if (!forward_once(stream, 1)) state.SkipWithError("not written");
  const int64_t before = peak_rss_kib();
  for (auto _ : state) {
    if (!forward_once(stream, kMemoryRounds)) {
      state.SkipWithError("not written");
      break;
    }
  }
  state.counters["peak_growth_KiB"] = static_cast<double>(peak_rss_kib() - before);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size() * kMemoryRounds));
}

// The filter with the read end as its standard input and the null device as
// its standard output; whether it ran and ended well.
bool run_filter(char* const argv[], drovek::UniqueFd read_end) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, read_end.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, null_device(), STDOUT_FILENO);
  pid_t pid = -1;
  const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  read_end.reset();
  if (error != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void run_floor(benchmark::State& state, const Cell& cell, char* const argv[]) {
  const std::string& stream = stream_of(cell);
  for (auto _ : state) {
    Feed feed(stream, 1);
    if (!feed.ok() || !run_filter(argv, feed.take_read_end())) {
      state.SkipWithError("the floor did not run");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}

void cat_floor(benchmark::State& state, const Cell& cell) {
  char* const argv[] = {const_cast<char*>("cat"), nullptr};
  run_floor(state, cell, argv);
}

void sed_floor(benchmark::State& state, const Cell& cell) {
  char* const argv[] = {const_cast<char*>("sed"), const_cast<char*>("s/^/[drovek-server] /"),
                        nullptr};
  run_floor(state, cell, argv);
}

std::string size_name(size_t bytes) {
  if (bytes >= (size_t{1} << 20)) return std::to_string(bytes >> 20) + "MiB";
  if (bytes >= 1024) return std::to_string(bytes >> 10) + "KiB";
  return std::to_string(bytes) + "B";
}

std::vector<Cell> cells() {
  std::vector<Cell> all;
  for (const Text text : {Text::Ascii, Text::Cjk}) {
    for (const size_t bytes : {size_t{16}, size_t{100}, size_t{1024}, size_t{16} << 10,
                               size_t{100} << 10, size_t{1} << 20}) {
      all.push_back(
          {text, bytes, std::string(text == Text::Ascii ? "ascii/" : "cjk/") + size_name(bytes)});
    }
  }
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  // As in the shell: a reader that stops early is an error, not a signal.
  ::signal(SIGPIPE, SIG_IGN);
  static const std::vector<Cell> all = cells();
  std::vector<drovek::bench::FloorPair> pairs;
  for (const Cell& cell : all) {
    if (cell.line_bytes == 100 || cell.line_bytes == (size_t{1} << 20)) {
      benchmark::RegisterBenchmark(("ForwardMemory/" + cell.name).c_str(), forward_memory, cell)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(1);
    }
  }
  for (const Cell& cell : all) {
    const std::string forward_name = "Forward/" + cell.name;
    const std::string cat_name = "Cat/" + cell.name;
    const std::string sed_name = "Sed/" + cell.name;
    for (const auto& [name, function] :
         {std::pair{forward_name, &forward}, {cat_name, &cat_floor}, {sed_name, &sed_floor}}) {
      benchmark::RegisterBenchmark(name.c_str(), function, cell)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->MinTime(0.5);
    }
    pairs.push_back({forward_name, cat_name, drovek::bench::FloorPair::Figure::Throughput});
    pairs.push_back({forward_name, sed_name, drovek::bench::FloorPair::Figure::Throughput});
  }
  return drovek::bench::run_with_floors(argc, argv, std::move(pairs));
}
