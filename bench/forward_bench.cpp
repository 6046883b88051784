// Output forwarding: forward_output copying a stream of typical server log
// lines from a pipe to standard error (the null device), against two floors
// run on the same stream from the same kind of pipe to the null device: cat,
// which only copies, and sed adding the prefix, which also cuts lines.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <thread>

#include "common/log.h"
#include "floor_report.h"
#include "platform/platform.h"
#include "server/forward.h"

extern char** environ;

namespace {

constexpr size_t kStreamBytes = size_t{32} << 20;

// Lines of the kinds a running server writes, some with non-ASCII text.
const std::string& log_stream() {
  static const std::string stream = [] {
    std::string text;
    text.reserve(kStreamBytes + 256);
    for (unsigned i = 0; text.size() < kStreamBytes; ++i) {
      const std::string n = std::to_string(i);
      switch (i % 4) {
        case 0:
          text +=
              "2026-12-30T04:12:33.123456Z  INFO drovek_server::edge: accepted tcp "
              "peer=127.0.0.1:" +
              std::to_string(40000 + i % 20000) + " tunnel=t-" + n + "\n";
          break;
        case 1:
          text += "2026-12-30T04:12:33.123990Z DEBUG drovek_server::data: frame stream=" + n +
                  " len=1420 window=65535\r\n";
          break;
        case 2:
          text +=
              "2026-12-30T04:12:33.124511Z  INFO drovek_server::control: GET /api/tunnels 200 "
              "1.2ms agent=a-" +
              n + "\n";
          break;
        default:
          text +=
              "2026-12-30T04:12:33.125002Z  WARN drovek_server::acme: 证书续期失败,稍后重试 "
              "attempt=" +
              n + "\n";
      }
    }
    return text;
  }();
  return stream;
}

// A pipe with a thread that writes the whole stream into it and closes it.
class Feed {
 public:
  explicit Feed(std::string_view bytes) {
    auto pipe = drovek::platform::cloexec_pipe();
    if (!pipe.ok()) return;
    read_end_ = std::move(pipe.value().read_end);
    writer_ = std::thread([write_end = std::move(pipe.value().write_end), bytes]() mutable {
      while (!bytes.empty()) {
        const ssize_t n = ::write(write_end.get(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the reader has gone
        bytes.remove_prefix(static_cast<size_t>(n));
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

void BM_ForwardOutput(benchmark::State& state) {
  const std::string& stream = log_stream();
  const int saved_stderr = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  for (auto _ : state) {
    Feed feed(stream);
    if (!feed.ok()) {
      state.SkipWithError("no pipe");
      break;
    }
    ::dup2(null_device(), STDERR_FILENO);
    drovek::forward_output(feed.take_read_end());
    // Written by the writer thread: done once it has written the last line.
    if (!drovek::flush_log(std::chrono::seconds(60))) state.SkipWithError("not written");
    ::dup2(saved_stderr, STDERR_FILENO);
  }
  ::close(saved_stderr);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_ForwardOutput)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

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

void run_floor(benchmark::State& state, char* const argv[]) {
  const std::string& stream = log_stream();
  for (auto _ : state) {
    Feed feed(stream);
    if (!feed.ok() || !run_filter(argv, feed.take_read_end())) {
      state.SkipWithError("the floor did not run");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}

void BM_CatFloor(benchmark::State& state) {
  char* const argv[] = {const_cast<char*>("cat"), nullptr};
  run_floor(state, argv);
}
BENCHMARK(BM_CatFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_SedFloor(benchmark::State& state) {
  char* const argv[] = {const_cast<char*>("sed"), const_cast<char*>("s/^/[drovek-server] /"),
                        nullptr};
  run_floor(state, argv);
}
BENCHMARK(BM_SedFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  // As in the shell: a reader that stops early is an error, not a signal.
  ::signal(SIGPIPE, SIG_IGN);
  log_stream();  // built before the first measurement
  return drovek::bench::run_with_floors(
      argc, argv,
      {{"BM_ForwardOutput", "BM_CatFloor", drovek::bench::FloorPair::Figure::Throughput},
       {"BM_ForwardOutput", "BM_SedFloor", drovek::bench::FloorPair::Figure::Throughput}});
}
