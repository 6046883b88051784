// The identity probe: one short HTTP exchange that tells whether the service
// on the control address is this program's server.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "server/socket_addr.h"

namespace drovek {

struct Ours {
  bool operator==(const Ours&) const = default;
};
struct Foreign {
  std::optional<std::string> server_name;  // the answer's Server header, if any
  bool operator==(const Foreign&) const = default;
};
struct Unreachable {
  bool operator==(const Unreachable&) const = default;
};
using ProbeOutcome = std::variant<Ours, Foreign, Unreachable>;

// The limit of each wait (the connect, each send, each receive), and of the
// whole exchange.
inline constexpr std::chrono::milliseconds PROBE_TIMEOUT{500};
inline constexpr std::chrono::milliseconds PROBE_EXCHANGE_LIMIT{2000};
inline constexpr size_t PROBE_RESPONSE_LIMIT = 8192;
inline constexpr std::string_view kProbeRequest =
    "GET /api/instance HTTP/1.0\r\nHost: localhost\r\nConnection: close\r\n\r\n";

// Classifies the bytes of an answer (at most PROBE_RESPONSE_LIMIT of them):
// Ours or Foreign, never Unreachable.
ProbeOutcome classify_answer(std::string_view answer);

// Connects to addr, sends the request and classifies the answer. The
// fingerprint does not count from a peer of another user, which is Foreign;
// where the system cannot tell the owner, it counts. Each wait for the peer
// lasts PROBE_TIMEOUT at most, and the whole probe PROBE_EXCHANGE_LIMIT,
// whatever the peer does. Blocks: never on the main thread.
ProbeOutcome probe_instance(const SocketAddr& addr);

}  // namespace drovek
