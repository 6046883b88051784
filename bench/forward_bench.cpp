// Output forwarding: a launch's forwarding copying a stream of server log lines from
// a pipe to standard error (the null device), against two floors run on the
// same stream from the same kind of pipe to the null device: cat, which only
// copies, and sed adding the prefix, which also cuts lines; each with the CPU
// time it takes per GiB. One cell per kind of text and line length; a few
// cells also forward 2 GiB in one stream to show that the shell's memory does
// not grow with what it forwards.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/log.h"
#include "floor_report.h"
#include "log_text.h"
#include "platform/platform.h"
#include "server/forward.h"
#include "server/recent_output.h"

extern char** environ;

namespace {

constexpr size_t kStreamBytes = size_t{32} << 20;
constexpr int kMemoryRounds = 64;  // 64 × 32 MiB: 2 GiB in one stream

using drovek::bench::Text;

struct Cell {
  Text text;
  size_t line_bytes;  // with the line feed
  std::string name;
};

// The stream of the cell being measured; one at a time, as the cells run in
// turn.
const std::string& stream_of(const Cell& cell) {
  static std::string name;
  static std::string stream;
  if (name != cell.name) {
    stream = std::string();
    stream = drovek::bench::log_text(cell.text, cell.line_bytes, kStreamBytes);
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
    writer_ = std::thread([this, write_end = std::move(pipe.value().write_end), bytes, rounds] {
      write_rounds(write_end.get(), bytes, rounds);
      cpu_seconds_ = thread_cpu_seconds();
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

  // Waits for the writing thread to end; the CPU time it took.
  double finish() {
    if (writer_.joinable()) writer_.join();
    return cpu_seconds_;
  }

 private:
  static void write_rounds(int fd, std::string_view bytes, int rounds) {
    for (int round = 0; round < rounds; ++round) {
      for (std::string_view rest = bytes; !rest.empty();) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the reader has gone
        rest.remove_prefix(static_cast<size_t>(n));
      }
    }
  }

  static double thread_cpu_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  }

  drovek::UniqueFd read_end_;
  std::thread writer_;
  double cpu_seconds_ = 0;
};

double seconds_of(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

double cpu_seconds_of(const rusage& usage) {
  return seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
}

double process_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return cpu_seconds_of(usage);
}

constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

// CPU seconds per GiB, the steady figure beside the throughput.
void report_cpu(benchmark::State& state, double cpu_seconds, size_t stream_bytes) {
  const double gib =
      static_cast<double>(state.iterations()) * static_cast<double>(stream_bytes) / kGiB;
  if (gib > 0) state.counters["cpu_s_per_GiB"] = cpu_seconds / gib;
}

int null_device() {
  static const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  return fd;
}

// Forwards `rounds` times the stream, standard error on the null device;
// the CPU time forwarding took (the process's but the feeding thread's), or
// nothing when not every line was written.
std::optional<double> forward_once(const std::string& stream, int rounds) {
  const double cpu_before = process_cpu_seconds();
  Feed feed(stream, rounds);
  if (!feed.ok()) return std::nullopt;
  const int saved_stderr = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  ::dup2(null_device(), STDERR_FILENO);
  // As a launch's I/O thread forwards: its last lines kept for the window.
  drovek::forward_server_output(
      {.out = feed.take_read_end(), .err = {}, .exit_watch = {}}, [] {},
      std::make_shared<drovek::RecentOutput>());
  // Written by the writer thread: done once it has written the last line.
  const bool written = drovek::flush_log(std::chrono::seconds(120));
  ::dup2(saved_stderr, STDERR_FILENO);
  ::close(saved_stderr);
  const double feed_cpu = feed.finish();
  if (!written) return std::nullopt;
  return process_cpu_seconds() - cpu_before - feed_cpu;
}

void forward(benchmark::State& state, const Cell& cell) {
  const std::string& stream = stream_of(cell);
  double cpu = 0;
  for (auto _ : state) {
    const auto took = forward_once(stream, 1);
    if (!took) {
      state.SkipWithError("not written");
      break;
    }
    cpu += *took;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
  report_cpu(state, cpu, stream.size());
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
// its standard output; the CPU time it took, or nothing when it did not run
// or end well.
std::optional<double> run_filter(char* const argv[], drovek::UniqueFd read_end) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, read_end.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, null_device(), STDOUT_FILENO);
  pid_t pid = -1;
  const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  read_end.reset();
  if (error != 0) return std::nullopt;
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return cpu_seconds_of(usage);
}

void run_floor(benchmark::State& state, const Cell& cell, char* const argv[]) {
  const std::string& stream = stream_of(cell);
  double cpu = 0;
  for (auto _ : state) {
    Feed feed(stream, 1);
    const auto took = feed.ok() ? run_filter(argv, feed.take_read_end()) : std::nullopt;
    if (!took) {
      state.SkipWithError("the floor did not run");
      break;
    }
    cpu += *took;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
  report_cpu(state, cpu, stream.size());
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
  for (const Text text : drovek::bench::kTexts) {
    for (const size_t bytes : {size_t{16}, size_t{100}, size_t{1024}, size_t{16} << 10,
                               size_t{100} << 10, size_t{1} << 20}) {
      all.push_back(
          {text, bytes, std::string(drovek::bench::text_name(text)) + "/" + size_name(bytes)});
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
