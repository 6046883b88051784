#include "common/log.h"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>

#include "common/byte_block.h"
#include "common/immortal.h"
#include "common/thread.h"

namespace drovek {
namespace {

// What the queue holds before lines wait or are dropped: several reads' worth
// of forwarded lines, so a burst never holds the server back while standard
// error keeps up.
constexpr size_t kQueueCapacity = 256 * 1024;

// How long queued lines may hold up the exit of the process.
constexpr std::chrono::milliseconds kExitFlushLimit{200};

void write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere left to report to
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

class StderrQueue {
 public:
  void push(std::string_view prefix, std::string_view text) {
    const size_t size = prefix.size() + text.size() + 1;
    std::unique_lock lock(mutex_);
    if (!has_writer()) {
      write_all(std::string(prefix).append(text).append("\n"));
      return;
    }
    // Once a line is dropped, later ones are too until the writer makes room
    // and queues the count first, so the count stands where the lines were.
    if (dropped_ > 0 || !fits(size)) {
      ++dropped_;
      return;
    }
    pending_.append(prefix).append(text).push_back('\n');
    queued_ += size;
    lock.unlock();
    work_.notify_one();
  }

  void push_waiting(ByteBlock& lines) {
    if (lines.empty()) return;
    std::unique_lock lock(mutex_);
    if (!has_writer()) {
      write_all(lines.view());
      lines.clear();
      return;
    }
    room_.wait(lock, [&] { return fits(lines.size()); });
    queued_ += lines.size();
    if (pending_.empty()) {
      pending_.swap(lines);  // no copy in the common case
    } else {
      pending_.append(lines.view());
    }
    lines.clear();
    lock.unlock();
    work_.notify_one();
  }

  bool flush(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    const uint64_t target = queued_;
    return written_cv_.wait_for(lock, limit, [&] { return written_ >= target; });
  }

 private:
  // Starts the writer on first use. Without one (no thread to be had)
  // callers write themselves, under the lock.
  bool has_writer() {
    if (!writer_started_) writer_started_ = start_detached_thread([this] { write_forever(); }).ok();
    return writer_started_;
  }

  // A unit larger than the whole queue still goes in alone.
  bool fits(size_t size) const {
    return pending_.empty() || pending_.size() + size <= kQueueCapacity;
  }

  // Sleeps until lines are queued, writes them all in one go, and so on; it
  // never wakes while nothing is queued.
  [[noreturn]] void write_forever() {
    ByteBlock writing;
    std::unique_lock lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return !pending_.empty(); });
      writing.swap(pending_);
      if (dropped_ > 0) {
        pending_.append(kAppPrefix)
            .append("已丢弃 ")
            .append(std::to_string(dropped_))
            .append(" 行日志\n");
        queued_ += pending_.size();
        dropped_ = 0;
      }
      lock.unlock();
      room_.notify_all();
      write_all(writing.view());
      lock.lock();
      written_ += writing.size();
      writing.clear();
      written_cv_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable work_;        // the writer waits for lines
  std::condition_variable room_;        // forwarding threads wait for room
  std::condition_variable written_cv_;  // flushes wait for the writer
  ByteBlock pending_;                   // whole lines, in the order queued
  uint64_t queued_ = 0;                 // bytes queued since the start
  uint64_t written_ = 0;                // of those, bytes written (or lost)
  uint64_t dropped_ = 0;                // lines dropped since the last count
  bool writer_started_ = false;
};

StderrQueue& stderr_queue() {
  static Immortal<StderrQueue> queue;
  return queue.get();
}

// Registered before main runs, so the exit flush comes after every exit
// handler that main registers, which may still log.
[[maybe_unused]] const bool exit_flush_registered = [] {
  stderr_queue();
  std::atexit([] { flush_log(kExitFlushLimit); });
  return true;
}();

}  // namespace

void log_line(std::string_view prefix, std::string_view text) {
  stderr_queue().push(prefix, text);
}

void log_lines_waiting(ByteBlock& lines) {
  stderr_queue().push_waiting(lines);
}

bool flush_log(std::chrono::milliseconds limit) {
  return stderr_queue().flush(limit);
}

void fatal(std::string_view message) {
  log_line({}, message);
  flush_log(kExitFlushLimit);
  std::abort();
}

}  // namespace drovek
