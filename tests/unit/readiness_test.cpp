/*
 * Puts the readiness probes before real loopback listeners: each test starts peers that answer in
 * a chosen way, or takes a port nobody listens on, and compares the whole outcome, message text
 * included. The single probe that decides on a launch and the repeated wait that follows one are
 * tested apart. Waits meant to fail get a short timeout, and the expected messages quote it.
 */
#include "server/readiness.h"

#include <gtest/gtest.h>

#include <ostream>
#include <thread>

#include "loopback_peer.h"
#include "server/probe.h"
#include "unused_port.h"

namespace drovek {

// Stands in the type's own namespace and outside the unnamed one, because GoogleTest finds PrintTo
// by argument-dependent lookup. A failed comparison then shows the message.
void PrintTo(const NotReady& outcome, std::ostream* os) {
  *os << "NotReady: " << outcome.message;
}
void PrintTo(const PortTaken& outcome, std::ostream* os) {
  *os << "PortTaken: " << outcome.message;
}

namespace {

using std::chrono::milliseconds;

constexpr std::string_view kFingerprintAnswer =
    "HTTP/1.0 200 OK\r\nServer: drovek\r\n\r\n{\"app\":\"drovek-server\"}";
constexpr std::string_view kNginxAnswer = "HTTP/1.0 200 OK\r\nServer: nginx/1.25\r\n\r\n<html>";
// The timeout comes first, then the pause between probes: 300 ms at 20 ms apart leaves room for
// several rounds, and the expected messages say 300ms.
constexpr ReadyTiming kShortWait{milliseconds(300), milliseconds(20)};

std::string url_of(uint16_t port) {
  return "http://127.0.0.1:" + std::to_string(port);
}

DashboardAddress address_of(uint16_t port) {
  return {url_of(port), SocketAddr::v4({127, 0, 0, 1}, port)};
}

// The handler holds a view, so the text has to outlive the peer; callers pass constants and
// literals. The request is read first because closing a socket with unread input can reset the
// connection and lose the answer.
LoopbackPeer::Handler answering(std::string_view answer) {
  return [answer](int connection) {
    read_request(connection);
    send_all(connection, answer);
  };
}

TEST(DurationText, WholeSecondsAndMilliseconds) {
  EXPECT_EQ(duration_text(READY_TIMEOUT), "20s");
  EXPECT_EQ(duration_text(milliseconds(2000)), "2s");
  EXPECT_EQ(duration_text(milliseconds(300)), "300ms");
  // Not a whole number of seconds, so it stays in milliseconds instead of being rounded.
  EXPECT_EQ(duration_text(milliseconds(1500)), "1500ms");
}

TEST(FirstProbeDecision, ReusesOursRefusesForeignLaunchesOnNothing) {
  auto ours = LoopbackPeer::start(answering(kFingerprintAnswer));
  // Status 200 is not enough: without the app field in the body the service is foreign, and its
  // Server header supplies the name in the message.
  auto named = LoopbackPeer::start(answering("HTTP/1.1 200 OK\r\nServer: Caddy\r\n\r\n{}"));
  // Returns without sending a byte, so the message has no name to quote.
  auto unnamed = LoopbackPeer::start([](int) {});
  ASSERT_TRUE(ours && named && unnamed);
  const uint16_t free_port = unused_port();
  ASSERT_NE(free_port, 0);

  EXPECT_EQ(first_probe_decision(address_of(ours->port())), FirstProbe(Ready{}));
  EXPECT_EQ(first_probe_decision(address_of(named->port())),
            FirstProbe(PortTaken{url_of(named->port()) +
                                 " 上的不是 drovek-server(Caddy)(可能有别的服务占了这个端口)"}));
  EXPECT_EQ(first_probe_decision(address_of(unnamed->port())),
            FirstProbe(PortTaken{url_of(unnamed->port()) +
                                 " 上的不是 drovek-server(可能有别的服务占了这个端口)"}));
  EXPECT_EQ(first_probe_decision(address_of(free_port)), FirstProbe(LaunchNeeded{}));
}

TEST(WaitUntilReady, NothingListeningIsNotReady) {
  const uint16_t port = unused_port();
  ASSERT_NE(port, 0);
  EXPECT_EQ(wait_until_ready(address_of(port), kShortWait),
            ReadyWait(NotReady{"drovek-server 在 300ms 内没有在 " + url_of(port) +
                               " 上就绪(端口上没有监听)"}));
}

TEST(WaitUntilReady, ServerThatStartsListeningLateIsReady) {
  const uint16_t port = unused_port();
  ASSERT_NE(port, 0);
  std::unique_ptr<LoopbackPeer> peer;
  std::thread starter([&peer, port] {
    // Listening begins 100 ms in, so with a 20 ms pause the first probes fail and the wait has to
    // carry on.
    std::this_thread::sleep_for(milliseconds(100));
    peer = LoopbackPeer::start(answering(kFingerprintAnswer), false, port);
  });
  const ReadyWait outcome =
      wait_until_ready(address_of(port), {milliseconds(5000), milliseconds(20)});
  // The starter thread writes peer, so the join must come before the reads below.
  starter.join();
  ASSERT_NE(peer, nullptr) << "port " << port << " was taken meanwhile";
  EXPECT_EQ(outcome, ReadyWait(Ready{}));
}

TEST(WaitUntilReady, ForeignServerKeepsTheWaitGoingAndIsNamed) {
  auto peer = LoopbackPeer::start(answering(kNginxAnswer));
  ASSERT_NE(peer, nullptr);
  EXPECT_EQ(wait_until_ready(address_of(peer->port()), kShortWait),
            ReadyWait(NotReady{"drovek-server 在 300ms 内没有在 " + url_of(peer->port()) +
                               " 上就绪(端口上回的是 nginx/1.25,不是 /api/instance 的指纹 "
                               "—— 随包的 sidecar 是不是旧版?)"}));
  // One probe in the loop, one after the deadline, and the loop went on.
  EXPECT_GT(peer->connections(), 2);
}

TEST(WaitUntilReady, APeerThatTricklesCannotStretchTheWait) {
  auto peer = LoopbackPeer::start([](int connection) {
    read_request(connection);
    trickle(connection, kFingerprintAnswer, milliseconds(400));
  });
  ASSERT_NE(peer, nullptr);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(wait_until_ready(address_of(peer->port()), kShortWait),
            ReadyWait(NotReady{"drovek-server 在 300ms 内没有在 " + url_of(peer->port()) +
                               " 上就绪(端口上回的不是 drovek-server 的 /api/instance)"}));
  // The probe under way at the deadline, cut off by its own cap on the
  // exchange, is the last one: no second probe follows it.
  EXPECT_LT(std::chrono::steady_clock::now() - start,
            kShortWait.timeout + PROBE_EXCHANGE_LIMIT + milliseconds(150));
}

TEST(WaitUntilReady, LastProbeChoosesTheDetail) {
  // With a pause longer than the timeout the loop probes exactly once, so
  // the second connection is the probe after the deadline.
  const ReadyTiming one_probe{milliseconds(100), milliseconds(250)};
  auto unnamed = LoopbackPeer::start([](int) {});
  // The first connection makes it 1 and gets no answer; the second makes it 2 and gets the
  // fingerprint. That late success changes the detail of the message but not the outcome, which
  // stays NotReady.
  int served = 0;
  auto late = LoopbackPeer::start([&served](int connection) {
    if (++served > 1) answering(kFingerprintAnswer)(connection);
  });
  ASSERT_TRUE(unnamed && late);

  EXPECT_EQ(wait_until_ready(address_of(unnamed->port()), one_probe),
            ReadyWait(NotReady{"drovek-server 在 100ms 内没有在 " + url_of(unnamed->port()) +
                               " 上就绪(端口上回的不是 drovek-server 的 /api/instance)"}));
  EXPECT_EQ(wait_until_ready(address_of(late->port()), one_probe),
            ReadyWait(NotReady{"drovek-server 在 100ms 内没有在 " + url_of(late->port()) +
                               " 上就绪(再去探一次就成功了)"}));
  EXPECT_EQ(unnamed->connections(), 2);
}

}  // namespace
}  // namespace drovek
