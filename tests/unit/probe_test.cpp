#include "server/probe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "loopback_peer.h"
#include "open_fds.h"
#include "platform/platform.h"
#include "unused_port.h"

namespace drovek {

void PrintTo(const Foreign& foreign, std::ostream* os) {
  *os << "Foreign(" << (foreign.server_name ? '"' + *foreign.server_name + '"' : "no name") << ")";
}

namespace {

constexpr std::string_view kFingerprint = R"({"app":"drovek-server"})";
const SocketAddr kNowhere = SocketAddr::v4({127, 0, 0, 1}, 0);

// An answer of exactly `size` bytes that ends with the fingerprint, with
// blanks before it in the body.
std::string answer_of_size(size_t size) {
  const std::string head = "HTTP/1.0 200 OK\r\nServer: big\r\n\r\n";
  return head + std::string(size - head.size() - kFingerprint.size(), ' ') +
         std::string(kFingerprint);
}

// Reads the request, sends `answer` and closes.
LoopbackPeer::Handler answering(std::string answer) {
  return [answer = std::move(answer)](int connection) {
    read_request(connection);
    send_all(connection, answer);
  };
}

struct ClassifyCase {
  std::string answer;
  ProbeOutcome expected;
};

TEST(ClassifyAnswer, FindsTheFingerprintAndTheServerName) {
  const std::string ok = "HTTP/1.0 200 OK\r\n";
  const ClassifyCase cases[] = {
      // The status line is not examined.
      {"HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\n\r\n" +
           std::string(kFingerprint),
       Ours{}},
      {ok + "\r\n\r\n \t{\"version\": \"1.2\", \"app\": \"drovek-server\", \"n\": [1]}\r\n\r\n",
       Ours{}},
      // U+3000 and U+00A0 around the body are white space too.
      {ok + "\r\n\xE3\x80\x80{\"app\":\"drovek-server\"}\xC2\xA0", Ours{}},
      // Invalid bytes become U+FFFD without swallowing the separator or
      // spoiling the JSON.
      {ok + "X: \xE4\r\n\r\n{\"app\":\"drovek-server\",\"x\":\"\xFF\"}", Ours{}},
      {ok + "Server: drovek\r\n\r\n{\"app\":\"Drovek-Server\"}", Foreign{"drovek"}},
      // A byte-order mark is not white space, and no JSON.
      {ok + "\r\n\xEF\xBB\xBF{\"app\":\"drovek-server\"}", Foreign{}},
      {"HTTP/1.0 200 OK\nServer: x\n\n{\"app\":\"drovek-server\"}", Foreign{}},
      {"", Foreign{}},
      {ok + "SERVER: nginx\r\n\r\n", Foreign{"nginx"}},
      {ok + "sErVeR:\tApache/2.4 (Debian) \r\n\r\n", Foreign{"Apache/2.4 (Debian)"}},
      {ok + "Server: \xE3\x80\x80 \r\n\r\n", Foreign{}},
      {ok + "Server: first\r\nServer: second\r\n\r\n", Foreign{"first"}},
      // Only the first Server line counts, even when it names nothing.
      {ok + "Server:\r\nServer: second\r\n\r\n", Foreign{}},
      {ok + "X-Server: a\r\n Server: b\r\nServers: c\r\n\r\n", Foreign{}},
      {ok + "Server: ng\xFFinx\xC3\r\n\r\n", Foreign{"ng\xEF\xBF\xBDinx\xEF\xBF\xBD"}},
      {ok + "Server: a\r\n\r\n<html>drovek-server</html>", Foreign{"a"}},
      {ok + "\r\n[{\"app\":\"drovek-server\"}]", Foreign{}},
      {ok + "\r\n{\"app\":1}", Foreign{}},
      {ok + "\r\n{\"name\":\"drovek-server\"}", Foreign{}},
      {ok + "\r\n{\"info\":{\"app\":\"drovek-server\"}}", Foreign{}},
      {ok + "\r\n{\"app\":\"drovek-server \"}", Foreign{}},
      {ok + "\r\n{\"app\":\"drovek-server\"} {\"app\":\"drovek-server\"}", Foreign{}},
      {ok + "\r\n{\"app\":\"drovek-server\"}x", Foreign{}},
      // An answer cut at the limit no longer parses.
      {answer_of_size(PROBE_RESPONSE_LIMIT + 1).substr(0, PROBE_RESPONSE_LIMIT), Foreign{"big"}},
      {answer_of_size(PROBE_RESPONSE_LIMIT), Ours{}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_answer(c.answer), c.expected) << c.answer;
  }
}

TEST(ClassifyAnswer, SurvivesDeeplyNestedBodies) {
  const std::string head = "HTTP/1.0 200 OK\r\n\r\n";
  const size_t room = PROBE_RESPONSE_LIMIT - head.size();
  std::string objects;
  while (objects.size() + 6 < room / 2) objects += "{\"a\":";
  const std::string nested = std::string(4000, '[') + std::string(4000, ']');
  EXPECT_EQ(classify_answer(head + std::string(room, '[')), ProbeOutcome(Foreign{}));
  EXPECT_EQ(classify_answer(head + objects + "1" + std::string(objects.size() / 5, '}')),
            ProbeOutcome(Foreign{}));
  EXPECT_EQ(classify_answer(head + nested), ProbeOutcome(Foreign{}));
  // The deep member is parsed through, not given up on.
  EXPECT_EQ(classify_answer(head + "{\"app\":\"drovek-server\",\"deep\":" + nested + "}"),
            ProbeOutcome(Ours{}));
}

TEST(ProbeInstance, NothingListeningIsUnreachable) {
  const uint16_t port = unused_port();
  ASSERT_NE(port, 0);
  EXPECT_EQ(probe_instance(SocketAddr::v4({127, 0, 0, 1}, port)), ProbeOutcome(Unreachable{}));
}

TEST(ProbeInstance, ConnectThatDoesNotCompleteIsUnreachable) {
  // A listener that never accepts and has a full queue drops further
  // connection attempts, so the probe's connect can only time out.
  const auto listening = platform::cloexec_socket(AF_INET);
  ASSERT_TRUE(listening.ok());
  const int listener = listening.value().get();
  sockaddr_storage storage{};
  const socklen_t length = kNowhere.to_sockaddr(&storage);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&storage), length), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  socklen_t bound_length = sizeof storage;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&storage), &bound_length), 0);
  const SocketAddr full =
      SocketAddr::v4({127, 0, 0, 1}, ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port));
  std::vector<UniqueFd> fillers;
  for (int i = 0; i < 2; ++i) {
    auto filler = platform::cloexec_socket(AF_INET);
    ASSERT_TRUE(filler.ok());
    fillers.push_back(std::move(filler.value()));
    ::fcntl(fillers.back().get(), F_SETFL, O_NONBLOCK);
    full.to_sockaddr(&storage);
    ::connect(fillers.back().get(), reinterpret_cast<sockaddr*>(&storage), length);
  }
  EXPECT_EQ(probe_instance(full), ProbeOutcome(Unreachable{}));
}

TEST(ProbeInstance, PeerThatSaysNothingIsForeignWithoutName) {
  auto closing = LoopbackPeer::start([](int) {});
  std::atomic<bool> probe_gave_up{false};
  auto silent = LoopbackPeer::start(
      [&probe_gave_up](int connection) { probe_gave_up = client_closed(connection); });
  ASSERT_TRUE(closing && silent);
  EXPECT_EQ(probe_instance(closing->addr()), ProbeOutcome(Foreign{}));
  EXPECT_EQ(probe_instance(silent->addr()), ProbeOutcome(Foreign{}));
  silent.reset();
  EXPECT_TRUE(probe_gave_up) << "the probe waited until the peer gave up";
}

TEST(ProbeInstance, AnswerOfAPeerThatKeepsTheConnectionOpenCounts) {
  std::atomic<bool> probe_gave_up{false};
  auto peer = LoopbackPeer::start([&probe_gave_up](int connection) {
    read_request(connection);
    send_all(connection, "HTTP/1.0 200 OK\r\nServer: slow\r\n\r\n" + std::string(kFingerprint));
    probe_gave_up = client_closed(connection);
  });
  ASSERT_NE(peer, nullptr);
  EXPECT_EQ(probe_instance(peer->addr()), ProbeOutcome(Ours{}));
  peer.reset();
  EXPECT_TRUE(probe_gave_up) << "the probe waited until the peer gave up";
}

TEST(ProbeInstance, SendsTheRequestAndRecognisesOurServer) {
  std::string received;
  auto peer = LoopbackPeer::start([&received](int connection) {
    received = read_request(connection);
    send_all(connection,
             "HTTP/1.0 404 Not Found\r\nServer: drovek\r\n\r\n" + std::string(kFingerprint));
    // Everything the probe sends after the answer counts too.
    ::shutdown(connection, SHUT_WR);
    received += read_to_end(connection);
  });
  ASSERT_NE(peer, nullptr);
  EXPECT_EQ(probe_instance(peer->addr()), ProbeOutcome(Ours{}));
  peer.reset();  // joins the peer, so `received` is complete
  EXPECT_EQ(received, "GET /api/instance HTTP/1.0\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(received.size(), 66u);
}

TEST(ProbeInstance, ReadsNoMoreThanTheLimit) {
  const struct {
    size_t size;
    ProbeOutcome expected;
  } cases[] = {
      {PROBE_RESPONSE_LIMIT, Ours{}},
      {PROBE_RESPONSE_LIMIT + 1, Foreign{"big"}},
      // More than the buffers hold: the peer is left with a closed connection.
      {1 << 20, Foreign{"big"}},
  };
  for (const auto& c : cases) {
    auto peer = LoopbackPeer::start(answering(answer_of_size(c.size)));
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(probe_instance(peer->addr()), c.expected) << c.size;
  }
}

TEST(ProbeInstance, EachWaitAndTheWholeExchangeAreBoundedWhateverThePeerDoes) {
  using std::chrono::milliseconds;
  const std::string answer = "HTTP/1.0 200 OK\r\nServer: slow\r\n\r\n" + std::string(kFingerprint);
  const milliseconds cap_reached = PROBE_EXCHANGE_LIMIT;
  const milliseconds one_wait = PROBE_TIMEOUT;
  const struct {
    const char* peer;
    LoopbackPeer::Handler handler;
    ProbeOutcome expected;
    milliseconds takes;  // about, from below
  } cases[] = {
      // Each byte comes well within a wait's 500 ms, but the whole answer
      // would take many seconds.
      {"one byte every 400 ms",
       [&answer](int connection) {
         read_request(connection);
         trickle(connection, answer, milliseconds(400));
       },
       Foreign{}, cap_reached},
      {"trickles without reading the request",
       [&answer](int connection) { trickle(connection, answer, milliseconds(400)); }, Foreign{},
       cap_reached},
      {"never reads the request nor answers", [](int connection) { client_closed(connection); },
       Foreign{}, one_wait},
      // The server name that arrived in time still counts.
      {"a quick head, then a trickled body",
       [&answer](int connection) {
         read_request(connection);
         const size_t head = answer.find("\r\n\r\n") + 4;
         send_all(connection, answer.substr(0, head));
         trickle(connection, answer.substr(head), milliseconds(300));
       },
       Foreign{"slow"}, cap_reached},
      {"silent for longer than one wait after the head",
       [&answer](int connection) {
         read_request(connection);
         send_all(connection, answer.substr(0, 10));
         std::this_thread::sleep_for(milliseconds(800));
         send_all(connection, answer.substr(10));
       },
       Foreign{}, one_wait},
      // A server that answers in three pieces over 750 ms, each gap under a
      // wait's limit, is ours.
      {"the answer in three pieces over 750 ms",
       [&answer](int connection) {
         read_request(connection);
         const size_t third = answer.size() / 3;
         send_all(connection, answer.substr(0, third));
         std::this_thread::sleep_for(milliseconds(375));
         send_all(connection, answer.substr(third, third));
         std::this_thread::sleep_for(milliseconds(375));
         send_all(connection, answer.substr(2 * third));
       },
       Ours{}, milliseconds(750)},
  };
  for (const auto& c : cases) {
    auto peer = LoopbackPeer::start(c.handler);
    ASSERT_NE(peer, nullptr);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(probe_instance(peer->addr()), c.expected) << c.peer;
    const auto took = std::chrono::steady_clock::now() - start;
    // Connecting to a loopback listener is immediate, so only the waits are
    // left, with room for a slow machine.
    EXPECT_GE(took, c.takes - milliseconds(50)) << c.peer;
    EXPECT_LT(took, c.takes + milliseconds(400)) << c.peer;
  }
}

TEST(ProbeInstance, WorksOverIpv6) {
  auto peer = LoopbackPeer::start(answering("HTTP/1.0 200 OK\r\n\r\n" + std::string(kFingerprint)),
                                  /*v6=*/true);
  if (peer == nullptr) GTEST_SKIP() << "::1 cannot be bound on this machine";
  EXPECT_EQ(probe_instance(peer->addr()), ProbeOutcome(Ours{}));
}

// A peer of another user (nobody): a forked child that drops to that uid,
// listens on a port of 127.0.0.1 and answers every request with the
// fingerprint, then closes the connection, or resets it. Needs root.
class OtherUsersPeer {
 public:
  enum class End { Close, Reset };

  explicit OtherUsersPeer(End end) {
    if (::geteuid() != 0) return;
    int ports[2];
    if (::pipe(ports) != 0) return;
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ports[0]);
      serve(ports[1], end);
      ::_exit(0);
    }
    ::close(ports[1]);
    pid_ = pid;
    uint16_t port = 0;
    if (pid > 0 && ::read(ports[0], &port, sizeof port) == sizeof port) port_ = port;
    ::close(ports[0]);
  }
  ~OtherUsersPeer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  OtherUsersPeer(const OtherUsersPeer&) = delete;
  OtherUsersPeer& operator=(const OtherUsersPeer&) = delete;

  // 0 when no such peer could be started.
  uint16_t port() const { return port_; }

 private:
  // In the child: only system calls from here on.
  [[noreturn]] static void serve(int port_pipe, End end) {
    constexpr uid_t kNobody = 65534;
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(1);
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), length) != 0 ||
        ::listen(listener, 8) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
      ::_exit(1);
    }
    const uint16_t port = ntohs(addr.sin_port);
    if (::write(port_pipe, &port, sizeof port) != sizeof port) ::_exit(1);
    for (;;) {
      const int connection = ::accept(listener, nullptr, nullptr);
      if (connection < 0) continue;
      read_request(connection);
      send_all(connection, kAnswer);
      if (end == End::Reset) {
        const linger abort{1, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      }
      ::close(connection);
    }
  }

  static constexpr std::string_view kAnswer =
      "HTTP/1.0 200 OK\r\nServer: drovek\r\n\r\n{\"app\":\"drovek-server\"}";

  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

TEST(ProbeInstance, TheFingerprintOfAnotherUsersPeerIsForeign) {
  for (const auto end : {OtherUsersPeer::End::Close, OtherUsersPeer::End::Reset}) {
    OtherUsersPeer peer(end);
    if (peer.port() == 0) GTEST_SKIP() << "another uid needs root";
    EXPECT_EQ(probe_instance(SocketAddr::v4({127, 0, 0, 1}, peer.port())), ProbeOutcome(Foreign{}))
        << (end == OtherUsersPeer::End::Close ? "closed" : "reset");
  }
}

// Asked while the connection is open, and once both ends have closed it, when
// the listener answers for the peer.
TEST(PeerOwner, TellsThisUsersPeerFromAnotherUsers) {
  auto ours = LoopbackPeer::start([](int connection) { client_closed(connection); });
  ASSERT_NE(ours, nullptr);
  OtherUsersPeer theirs(OtherUsersPeer::End::Close);
  struct Case {
    uint16_t port;
    bool closed;
    platform::PeerOwner owner;
  };
  std::vector<Case> cases = {{ours->port(), false, platform::PeerOwner::ThisUser},
                             {ours->port(), true, platform::PeerOwner::ThisUser}};
  if (theirs.port() != 0) {
    cases.push_back({theirs.port(), false, platform::PeerOwner::OtherUser});
    cases.push_back({theirs.port(), true, platform::PeerOwner::OtherUser});
  }
  for (const Case& c : cases) {
    auto socket = platform::cloexec_socket(AF_INET);
    ASSERT_TRUE(socket.ok());
    sockaddr_storage peer{}, local{};
    SocketAddr::v4({127, 0, 0, 1}, c.port).to_sockaddr(&peer);
    ASSERT_EQ(
        ::connect(socket.value().get(), reinterpret_cast<sockaddr*>(&peer), sizeof(sockaddr_in)),
        0);
    socklen_t length = sizeof local;
    ASSERT_EQ(::getsockname(socket.value().get(), reinterpret_cast<sockaddr*>(&local), &length), 0);
    if (c.closed) {
      // The other user's peer answers and closes first, this user's waits
      // for the client to close first.
      send_all(socket.value().get(), kProbeRequest);
      if (c.port == ours->port()) ::shutdown(socket.value().get(), SHUT_WR);
      read_to_end(socket.value().get());
      socket.value().reset();
      // Time for the end that closed first to become a time-wait end, which
      // has no owner any more (it takes a few milliseconds).
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(platform::peer_owner(local, peer), c.owner)
        << "port " << c.port << (c.closed ? ", closed" : ", open");
  }
  if (theirs.port() == 0) GTEST_SKIP() << "another uid needs root: this user's peer checked only";
}

TEST(ProbeInstance, ClosesItsSocketOnEveryPath) {
  const std::set<int> before = test::open_fds();
  ASSERT_FALSE(before.empty());
  {
    auto closing = LoopbackPeer::start([](int) {});
    auto ours =
        LoopbackPeer::start(answering("HTTP/1.0 200 OK\r\n\r\n" + std::string(kFingerprint)));
    auto big = LoopbackPeer::start(answering(answer_of_size(2 * PROBE_RESPONSE_LIMIT)));
    ASSERT_TRUE(closing && ours && big);
    EXPECT_EQ(probe_instance(SocketAddr::v4({127, 0, 0, 1}, unused_port())),
              ProbeOutcome(Unreachable{}));
    EXPECT_EQ(probe_instance(closing->addr()), ProbeOutcome(Foreign{}));
    EXPECT_EQ(probe_instance(ours->addr()), ProbeOutcome(Ours{}));
    EXPECT_EQ(probe_instance(big->addr()), ProbeOutcome(Foreign{"big"}));
  }
  EXPECT_EQ(test::open_fds(), before);
}

}  // namespace
}  // namespace drovek
