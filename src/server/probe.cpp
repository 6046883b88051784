#include "server/probe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

#include "common/text.h"
#include "common/unique_fd.h"
#include "platform/platform.h"

namespace drovek {
namespace {

constexpr std::string_view kFingerprintApp = "drovek-server";
constexpr std::string_view kServerHeader = "server:";

bool starts_with_ascii_nocase(std::string_view text, std::string_view lower_prefix) {
  if (text.size() < lower_prefix.size()) return false;
  for (size_t i = 0; i < lower_prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_prefix[i]) return false;
  }
  return true;
}

// The trimmed value of the first Server line of the head; later lines do not
// count, and an empty value is no name.
std::optional<std::string> server_name(std::string_view head) {
  while (!head.empty()) {
    const size_t end = head.find('\n');
    std::string_view line = head.substr(0, end);
    head = end == std::string_view::npos ? std::string_view() : head.substr(end + 1);
    if (!starts_with_ascii_nocase(line, kServerHeader)) continue;
    // The trim also takes the carriage return before the line feed.
    std::string_view value = trim_whitespace(line.substr(kServerHeader.size()));
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

bool is_fingerprint(std::string_view body) {
  const std::string_view json = trim_whitespace(body);
  // The parser would skip a byte-order mark, which is not white space.
  if (json.starts_with("\xEF\xBB\xBF")) return false;
  // The parser keeps its own stack and frees values without recursion, so a
  // deeply nested body is safe to parse.
  const nlohmann::json value = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_object()) return false;
  const auto app = value.find("app");
  return app != value.end() && app->is_string() &&
         app->get_ref<const std::string&>() == kFingerprintApp;
}

using Clock = std::chrono::steady_clock;

// Waits until the socket is ready for `events` or the deadline passes,
// resuming an interrupted wait with the time that remains. The revents, or
// nothing when the time is up or the wait fails.
std::optional<short> wait_until(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto remaining = deadline - Clock::now();
    if (remaining <= remaining.zero()) return std::nullopt;
    const auto wait_ms = std::max<std::chrono::milliseconds::rep>(
        std::chrono::duration_cast<std::chrono::milliseconds>(remaining).count(), 1);
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(wait_ms));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return std::nullopt;
    if (ready > 0) return entry.revents;
  }
}

// The end of the next wait: PROBE_TIMEOUT from now, within the cap.
Clock::time_point next_wait_end(Clock::time_point cap) {
  return std::min(Clock::now() + PROBE_TIMEOUT, cap);
}

// Connects within PROBE_TIMEOUT and the cap.
bool connect_with_timeout(int fd, const SocketAddr& addr, Clock::time_point cap) {
  sockaddr_storage storage{};
  const socklen_t length = addr.to_sockaddr(&storage);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&storage), length) == 0) return true;
  // A non-blocking connect that was interrupted goes on in the background.
  if (errno != EINPROGRESS && errno != EINTR) return false;

  const std::optional<short> revents = wait_until(fd, POLLOUT, next_wait_end(cap));
  if (!revents) return false;
  int error = 0;
  socklen_t error_length = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &error_length) != 0) return false;
  if (error != 0) return false;
  // A hang-up without a pending error is no connection either.
  return (*revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
}

// The socket stays non-blocking: each send waits for room for PROBE_TIMEOUT
// at most, within the cap.
bool send_request(int fd, Clock::time_point cap) {
  std::string_view rest = kProbeRequest;
  while (!rest.empty()) {
    const ssize_t sent = ::send(fd, rest.data(), rest.size(), platform::no_sigpipe_send_flags());
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_until(fd, POLLOUT, next_wait_end(cap))) return false;
      continue;
    }
    if (sent <= 0) return false;
    rest.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

// Reads until the peer closes, a read fails, the limit is reached, the peer
// is silent for PROBE_TIMEOUT or the cap passes; whatever arrived until then
// is the answer. The cap holds for the whole answer, so a peer that trickles
// cannot stretch it.
std::string read_answer(int fd, Clock::time_point cap) {
  std::string answer(PROBE_RESPONSE_LIMIT, '\0');
  size_t length = 0;
  while (length < answer.size()) {
    const ssize_t got = ::recv(fd, answer.data() + length, answer.size() - length, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_until(fd, POLLIN, next_wait_end(cap))) break;
      continue;
    }
    if (got <= 0) break;
    length += static_cast<size_t>(got);
  }
  answer.resize(length);
  return answer;
}

bool set_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

ProbeOutcome classify_answer(std::string_view answer) {
  const std::string text = lossy_utf8(answer);
  const std::string_view view = text;
  const size_t separator = view.find("\r\n\r\n");
  if (separator == std::string_view::npos) return Foreign{};
  if (is_fingerprint(view.substr(separator + 4))) return Ours{};
  return Foreign{server_name(view.substr(0, separator))};
}

ProbeOutcome probe_instance(const SocketAddr& addr) {
  const auto cap = Clock::now() + PROBE_EXCHANGE_LIMIT;
  // The probe's one socket, closed on every way out.
  const auto created = platform::cloexec_socket(addr.is_v6 ? AF_INET6 : AF_INET);
  if (!created.ok()) return Unreachable{};
  const UniqueFd& socket = created.value();
  platform::suppress_sigpipe(socket.get());
  if (!set_nonblocking(socket.get())) return Unreachable{};
  if (!connect_with_timeout(socket.get(), addr, cap)) return Unreachable{};
  // Taken now: a peer that resets the connection takes its name with it.
  sockaddr_storage local{}, peer{};
  socklen_t local_length = sizeof local;
  const bool named =
      ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&local), &local_length) == 0;
  addr.to_sockaddr(&peer);

  // The connection is made: from here on every failure is a foreign answer.
  if (!send_request(socket.get(), cap)) return Foreign{};
  const ProbeOutcome outcome = classify_answer(read_answer(socket.get(), cap));
  // Another user on this machine could have bound the port first and answer
  // with the fingerprint; asked while the connection is still open.
  if (std::holds_alternative<Ours>(outcome) && named &&
      platform::peer_owner(local, peer) == platform::PeerOwner::OtherUser) {
    return Foreign{};
  }
  return outcome;
}

}  // namespace drovek
