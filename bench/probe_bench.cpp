// One identity probe of a ready server (a loopback peer that answers with the
// fingerprint), against a bare blocking connect, send and receive of the same
// bytes with the same peer.
#include <sys/socket.h>

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>

#include "floor_report.h"
#include "loopback_peer.h"
#include "platform/platform.h"
#include "server/probe.h"

namespace {

using drovek::LoopbackPeer;

constexpr std::string_view kAnswer =
    "HTTP/1.0 200 OK\r\nServer: drovek-server/0.2.0\r\nContent-Type: application/json\r\n"
    "Content-Length: 41\r\n\r\n{\"app\":\"drovek-server\",\"version\":\"0.2.0\"}";

// One peer for both benchmarks, so that both measure against the same server.
const LoopbackPeer& ready_server() {
  static const std::unique_ptr<LoopbackPeer> peer = LoopbackPeer::start([](int connection) {
    drovek::read_request(connection);
    drovek::send_all(connection, kAnswer);
  });
  return *peer;
}

void BM_ProbeInstance(benchmark::State& state) {
  const drovek::SocketAddr& addr = ready_server().addr();
  for (auto _ : state) {
    if (!std::holds_alternative<drovek::Ours>(drovek::probe_instance(addr))) {
      state.SkipWithError("the probe did not recognise the server");
      break;
    }
  }
}
BENCHMARK(BM_ProbeInstance)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Connect, send the request, read to the end, close: the answer's length.
size_t bare_exchange(const drovek::SocketAddr& addr) {
  const auto socket = drovek::platform::cloexec_socket(AF_INET);
  if (!socket.ok()) return 0;
  const int fd = socket.value().get();
  // As the probe does: macOS has no send flag for it.
  drovek::platform::suppress_sigpipe(fd);
  sockaddr_storage storage{};
  const socklen_t length = addr.to_sockaddr(&storage);
  size_t received = 0;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&storage), length) == 0 &&
      ::send(fd, drovek::kProbeRequest.data(), drovek::kProbeRequest.size(),
             drovek::platform::no_sigpipe_send_flags()) ==
          static_cast<ssize_t>(drovek::kProbeRequest.size())) {
    char buffer[drovek::PROBE_RESPONSE_LIMIT];
    for (;;) {
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      received += static_cast<size_t>(got);
    }
  }
  return received;
}

void BM_BareExchangeFloor(benchmark::State& state) {
  const drovek::SocketAddr& addr = ready_server().addr();
  for (auto _ : state) {
    if (bare_exchange(addr) != kAnswer.size()) {
      state.SkipWithError("the exchange did not complete");
      break;
    }
  }
}
BENCHMARK(BM_BareExchangeFloor)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return drovek::bench::run_with_floors(argc, argv,
                                        {{"BM_ProbeInstance", "BM_BareExchangeFloor",
                                          drovek::bench::FloorPair::Figure::TimePerOperation}});
}
