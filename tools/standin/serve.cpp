#include "serve.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <thread>

#include "common/log.h"
#include "common/text.h"
#include "common/thread.h"
#include "output.h"
#include "platform/platform.h"

namespace drovek::standin {
namespace {

constexpr size_t kHeadLimit = 16 * 1024;
// Bounds each read and write on a connection, so that a silent client cannot
// hold a thread for ever.
constexpr std::chrono::seconds kIoTimeout{5};
constexpr size_t kLoggedLineLimit = 200;
constexpr size_t kDrainLimit = 64 * 1024;

struct Response {
  int status = 200;
  std::string_view content_type;
  std::string body;
  std::string_view server;  // the Server header, when not empty
  std::string headers;      // more header lines, each ending in CR LF
};

void set_timeout(int fd, int option) {
  timeval limit{};
  limit.tv_sec = kIoTimeout.count();
  ::setsockopt(fd, SOL_SOCKET, option, &limit, sizeof limit);
}

enum class HeadRead { Complete, TooLarge, PeerGone };

// Reads the request head; on `Complete` it holds the head without its blank
// line. A peer that closes, errs or falls silent first gets no answer.
HeadRead read_head(int fd, std::string& head) {
  char buffer[4096];
  while (head.size() < kHeadLimit) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return HeadRead::PeerGone;
    const size_t searched = head.size() < 3 ? 0 : head.size() - 3;
    head.append(buffer, static_cast<size_t>(n));
    if (const size_t end = head.find("\r\n\r\n", searched); end != std::string::npos) {
      head.resize(end);
      return HeadRead::Complete;
    }
  }
  return HeadRead::TooLarge;
}

// Reads and drops what the peer still sends, until it closes or `limit`
// bytes have come.
void discard_input(int fd, size_t limit) {
  char buffer[4096];
  for (size_t total = 0; total < limit;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    total += static_cast<size_t>(n);
  }
}

struct RequestLine {
  std::string_view method;
  std::string_view target;
};

std::optional<RequestLine> parse_request_line(std::string_view line) {
  const size_t first = line.find(' ');
  if (first == std::string_view::npos) return std::nullopt;
  const size_t second = line.find(' ', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const RequestLine request{line.substr(0, first), line.substr(first + 1, second - first - 1)};
  const std::string_view version = line.substr(second + 1);
  if (request.method.empty() || request.target.empty() || !version.starts_with("HTTP/1.") ||
      version.find(' ') != std::string_view::npos) {
    return std::nullopt;
  }
  return request;
}

// Client bytes as they may appear in an output line: cut short, valid UTF-8
// and free of control characters, so the line cannot break the reader's.
std::string printable(std::string_view bytes) {
  std::string text = lossy_utf8(bytes.substr(0, kLoggedLineLimit));
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return text.empty() ? "-" : text;
}

std::string html_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string dashboard_page(const Site& site) {
  const auto uptime = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::steady_clock::now() - site.started)
                          .count();
  const std::string seconds = std::to_string(uptime);
  return R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>drovek-server dashboard</title>
<style>
body { margin: 0; font-family: sans-serif; background: #f4f6f8; color: #1b1f23; }
.banner { background: #0b7a4b; color: #ffffff; padding: 32px 40px; }
.banner h1 { margin: 0; font-size: 56px; }
.banner p { margin: 8px 0 0; font-size: 20px; }
main { padding: 24px 40px; font-size: 20px; }
code { background: #e1e4e8; padding: 2px 6px; }
</style>
</head>
<body>
<div class="banner">
<h1>drovek-server dashboard</h1>
<p>stand-in server for development, demos and tests</p>
</div>
<main>
<p>Configuration: <code>)" +
         html_escaped(path_text(site.config_path)) + R"(</code></p>
<p>Up for <span id="uptime">)" +
         seconds + R"(</span> s</p>
</main>
<script>let up = )" +
         seconds +
         R"(; setInterval(() => { document.getElementById("uptime").textContent = ++up; }, 1000);
// Whether the page can reach into the application that shows it, through a
// script message handler of WebKit or the messaging of WebView2: the
// request line in the server's log tells the tests.
const bridge = window.webkit?.messageHandlers ?? window.chrome?.webview;
fetch("/report?channel=" + (bridge == null ? "absent" : "present"));
</script>
<script>)" +
         site.page_script +
         R"(</script>
</body>
</html>
)";
}

Response answer(const Site& site, std::string_view method, std::string_view target) {
  const std::string_view path = target.substr(0, target.find('?'));
  if (site.foreign) {
    if (path == "/api/instance") {
      return {200, "application/json", R"({"app":"something-else"})", *site.foreign, {}};
    }
    return {200,
            "text/html; charset=utf-8",
            "<!DOCTYPE html>\n<html><body><h1>Some other service</h1></body></html>\n",
            *site.foreign,
            {}};
  }
  if (method == "GET" && path == "/") {
    return {200, "text/html; charset=utf-8", dashboard_page(site), {}, {}};
  }
  if (method == "GET" && path == "/redirect") {
    // The address as it is, undecoded: the tests pass plain ones.
    const size_t to = target.find("?to=");
    if (to == std::string_view::npos) return {400, "text/plain; charset=utf-8", "no to=\n", {}, {}};
    return {302,
            "text/plain; charset=utf-8",
            "moved\n",
            {},
            "Location: " + std::string(target.substr(to + 4)) + "\r\n"};
  }
  if (method == "GET" && path == "/away") {
    // A page of the dashboard's origin that goes on to the address "to".
    return {200,
            "text/html; charset=utf-8",
            "<!DOCTYPE html>\n<html><body><script>"
            "location.href = new URLSearchParams(location.search).get(\"to\");"
            "</script></body></html>\n",
            {},
            {}};
  }
  if (method == "GET" && path == "/download") {
    return {200,
            "application/octet-stream",
            "echo owned\n",
            {},
            "Content-Disposition: attachment; filename=\"" + site.download_name + "\"\r\n"};
  }
  if (method == "GET" && path == "/login") {
    // A login kept for 30 days, as a dashboard with a login keeps one, and a
    // cookie of this visit alone.
    return {200,
            "text/plain; charset=utf-8",
            "logged in\n",
            {},
            "Set-Cookie: login=kept; Max-Age=2592000; Path=/; SameSite=Lax\r\n"
            "Set-Cookie: visit=this-one; Path=/; SameSite=Lax\r\n"};
  }
  if (method == "GET" && path == "/report") {
    return {
        200, "text/plain; charset=utf-8", "noted\n", {}, {}};  // the logged request is the report
  }
  if (method == "GET" && path == "/api/instance") {
    return {
        200,
        "application/json",
        R"({"app":"drovek-server","version":"stand-in","pid":)" + std::to_string(::getpid()) + "}",
        {},
        {}};
  }
  return {404, "text/plain; charset=utf-8", "not found\n", {}, {}};
}

std::string_view reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    default:
      return "Not Found";
  }
}

void send_response(int fd, const Response& response) {
  std::string bytes = "HTTP/1.1 " + std::to_string(response.status) + " ";
  bytes.append(reason(response.status)).append("\r\n");
  if (!response.server.empty()) bytes.append("Server: ").append(response.server).append("\r\n");
  bytes.append(response.headers);
  bytes.append("Content-Type: ").append(response.content_type).append("\r\n");
  bytes.append("Content-Length: ").append(std::to_string(response.body.size())).append("\r\n");
  bytes.append("Connection: close\r\n\r\n").append(response.body);
  write_all(fd, bytes);  // a peer that left early is no concern of ours
}

void handle_connection(int fd, const Site& site) {
  if (site.silent) {
    discard_input(fd, SIZE_MAX);
    ::close(fd);
    return;
  }
  set_timeout(fd, SO_RCVTIMEO);
  set_timeout(fd, SO_SNDTIMEO);
  std::string head;
  const HeadRead read = read_head(fd, head);
  if (read != HeadRead::PeerGone) {
    const std::string_view first_line = std::string_view(head).substr(0, head.find("\r\n"));
    const auto request = read == HeadRead::Complete ? parse_request_line(first_line) : std::nullopt;
    Response response{400, "text/plain; charset=utf-8", "bad request\n", {}, {}};
    std::string logged = printable(first_line);
    if (request) {
      response = answer(site, request->method, request->target);
      logged = printable(request->method) + " " + printable(request->target);
    }
    // The answer goes out first: a stalled reader of standard output must not
    // hold it back.
    send_response(fd, response);
    print_lines(logged + " " + std::to_string(response.status) + "\n");
    // Closing with unread input would reset the connection and could destroy
    // the answer before the peer has read it.
    ::shutdown(fd, SHUT_WR);
    discard_input(fd, kDrainLimit);
  }
  ::close(fd);
}

}  // namespace

Result<int> listen_on(SocketAddr& addr) {
  sockaddr_storage storage{};
  const socklen_t length = addr.to_sockaddr(&storage);
  auto socket = platform::cloexec_socket(storage.ss_family);
  const auto failure = [&](const OsError& error) {
    return Result<int>::failure("cannot listen on " + addr.to_string() + ": " + error.text());
  };
  if (!socket.ok()) return failure(socket.error());
  const int fd = socket.value().get();
  const int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(fd, reinterpret_cast<const sockaddr*>(&storage), length) != 0 ||
      ::listen(fd, SOMAXCONN) != 0) {
    return failure(OsError::last());
  }
  sockaddr_storage bound{};
  socklen_t bound_length = sizeof bound;
  if (addr.port == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bound_length) == 0) {
    addr.port =
        ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port
                                          : reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
  }
  return socket.value().release();
}

void serve_forever(int listener, const Site& site) {
  for (;;) {
    auto accepted = platform::cloexec_accept(listener);
    if (!accepted.ok()) {
      const int error = accepted.error().code;
      if (error == EINTR || error == ECONNABORTED) continue;
      log_line(kReportPrefix, "cannot accept a connection: " + accepted.error().text());
      // Out of descriptors, most likely: give open connections time to end.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    const int fd = accepted.value().release();
    if (!start_detached_thread([fd, &site] { handle_connection(fd, site); }).ok()) {
      log_line(kReportPrefix, "cannot start a thread for a connection");
      ::close(fd);
    }
  }
}

}  // namespace drovek::standin
