// drovek-server-standin: speaks the interface of drovek-server (one argument,
// the configuration path; a dashboard and an identity answer on control_addr)
// so that the shell can be developed, shown and tested without the real
// server. DROVEK_STANDIN_* variables make it misbehave on purpose.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <thread>

#include "behaviour.h"
#include "common/log.h"
#include "common/text.h"
#include "common/thread.h"
#include "output.h"
#include "serve.h"
#include "server/config_file.h"
#include "server/dashboard_address.h"

namespace drovek::standin {
namespace {

// Kept in the executable although nothing reads it here: packaging looks
// for it.
[[gnu::used]] constexpr char kPackagingMark[] = DROVEK_STANDIN_MARK;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// SIGTERM and SIGINT end the process with status 0, SIGUSR1 with
// `usr1_status`: a server that fails while it runs. They are blocked in every
// thread and taken by one waiting thread, so no handler runs amid other work.
bool exit_on_signals(int usr1_status) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGUSR1);
  if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return false;
  return start_detached_thread([signals, usr1_status] {
           int received = 0;
           sigwait(&signals, &received);
           ::_exit(received == SIGUSR1 ? usr1_status : 0);
         })
      .ok();
}

// Lets much more output wait in the pipes than their default 64 KiB, so that
// a reader is still far behind when the stand-in exits. Only Linux sets a
// pipe's size; elsewhere, and when it fails, the pipes stay as they are.
void enlarge_output_pipes([[maybe_unused]] uint32_t bytes) {
#ifdef F_SETPIPE_SZ
  for (int fd : {STDOUT_FILENO, STDERR_FILENO}) ::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(bytes));
#endif
}

// Unlike read_utf8_file, this tells why the file cannot be read.
Result<std::string> read_file(const std::string& path) {
  const auto failure = [&](int error) {
    return Result<std::string>::failure("cannot read config " + path_text(path) + ": " +
                                        OsError{error}.text());
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failure(errno);
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return failure(error);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

// The address the server listens on, by the rules the shell reads it with:
// text that is not UTF-8 or not TOML, or an unusable control_addr, gives the
// default.
SocketAddr listen_address(const std::string& config_text) {
  if (!is_valid_utf8(config_text)) return control_addr_or_default(std::nullopt);
  const auto config = parse_config_file(config_text);
  return control_addr_or_default(config ? config->control_addr : std::nullopt);
}

int run(int argc, char** argv) {
  const auto started = std::chrono::steady_clock::now();
  if (argc != 2) {
    log_line({}, "usage: drovek-server-standin CONFIG_PATH");
    return kExitUsage;
  }
  const std::string config_path = argv[1];
  auto behaviour = behaviour_from_environment();
  if (!behaviour.ok()) {
    log_line(kReportPrefix, behaviour.message());
    return kExitUsage;
  }
  const Behaviour& b = behaviour.value();

  // The shell may close a pipe it stops reading, and peers may leave early:
  // such writes must fail, not end the process.
  ::signal(SIGPIPE, SIG_IGN);
  if (!exit_on_signals(b.exit_code)) {
    log_line(kReportPrefix, "cannot set up signal handling");
    return kExitFailure;
  }

  if (b.pidfile) {
    if (const auto error = write_pidfile(*b.pidfile)) {
      log_line(kReportPrefix, *error);
      return kExitFailure;
    }
  }
  if (b.pipe_bytes > 0) enlarge_output_pipes(b.pipe_bytes);
  if (!write_numbered_lines(b.numbered_lines)) {
    log_line(kReportPrefix, "cannot write the numbered lines");
    return kExitFailure;
  }
  write_all(STDOUT_FILENO, b.stdout_bytes);
  write_all(STDERR_FILENO, b.stderr_bytes);
  if (b.exit_after) {
    if (b.exit_after->count() == 0) return b.exit_code;
    if (!exit_after(*b.exit_after, b.exit_code)) {
      log_line(kReportPrefix, "cannot start the exit timer");
      return kExitFailure;
    }
  }

  const auto config_text = read_file(config_path);
  if (!config_text.ok()) {
    log_line(kReportPrefix, config_text.message());
    return kExitFailure;
  }
  SocketAddr addr = listen_address(config_text.value());

  std::this_thread::sleep_for(b.delay);
  const auto listener = listen_on(addr);
  if (!listener.ok()) {
    log_line(kReportPrefix, listener.message());
    return kExitFailure;
  }
  log_line({}, "drovek-server (stand-in) listening on " + addr.to_string() + ", config " +
                   path_text(config_path));

  if (b.flood_bytes > 0 && !flood_stdout(b.flood_bytes)) {
    log_line(kReportPrefix, "cannot start the flood");
    return kExitFailure;
  }
  // Lives for the whole run: connection threads refer to it.
  const Site site{config_path, started, b.foreign, b.silent, b.page_script, b.download_name};
  serve_forever(listener.value(), site);
}

}  // namespace
}  // namespace drovek::standin

int main(int argc, char** argv) {
  return drovek::standin::run(argc, argv);
}
