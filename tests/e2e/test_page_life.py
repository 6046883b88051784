"""The dashboard's page over the window's life: it survives a hide, comes
back when the web engine's process dies, and keeps its login across
starts."""

import base64
import hashlib
import http.server
import os
import signal
import time
import unittest
import urllib.parse

import harness
from test_webview import end, start_dashboard

DASHBOARD_LOAD = "[drovek-server] GET / 200"
RELOADED = "[drovek-server-app] 网页内容进程已退出(崩溃),重新加载面板"
LEFT_DEAD = "[drovek-server-app] 网页内容进程在重新加载后 10 秒内再次退出(崩溃),下次打开面板时再加载"


def web_process(app):
    """The pid of the application's web content process, once there is one."""
    def found():
        pids = [pid for pid in harness.children(app.process.pid)
                if os.path.basename(harness.executable(pid) or "") == "WebKitWebProcess" and harness.running(pid)]
        return pids[0] if len(pids) == 1 else None

    return harness.wait_for(found, "the web content process")


class WebProcessTest(harness.AppTestCase):
    def test_a_killed_web_process_brings_the_dashboard_back_and_a_second_death_waits_for_the_panel(self):
        self.write_config()
        app = self.start_app()
        window = self.wait_for_window()
        self.wait_for_dashboard(window)
        first = web_process(app)

        os.kill(first, signal.SIGKILL)
        app.wait_for_line(RELOADED)
        harness.wait_for(lambda: app.lines().count(DASHBOARD_LOAD) == 2, "the dashboard to load again")
        self.wait_for_dashboard(window)
        second = web_process(app)
        self.assertNotEqual(second, first)

        # Within 10 s of that reload: no reload, until the user asks.
        os.kill(second, signal.SIGKILL)
        app.wait_for_line(LEFT_DEAD)
        time.sleep(1)
        self.assertEqual(app.lines().count(DASHBOARD_LOAD), 2, app.tail())
        self.assertEqual(app.lines().count(RELOADED), 1)
        self.pick("打开面板")
        harness.wait_for(lambda: app.lines().count(DASHBOARD_LOAD) == 3, "the panel to load the dashboard")
        self.wait_for_dashboard(window)
        self.assertTrue(app.alive())


# A field at the right of the page, away from the points where the tests look
# for the dashboard's colours; the page reports what it holds whenever it is
# shown again.
FIELD = """document.body.insertAdjacentHTML("beforeend",
  '<input id="field" style="position:fixed;right:20px;top:300px;width:300px;height:40px">');
document.addEventListener("visibilitychange", () => {
  fetch("/report?" + (document.hidden ? "hidden" : "shown=" + encodeURIComponent(field.value)));
});"""


class HideShowTest(harness.AppTestCase):
    def test_a_hide_and_a_show_keep_the_page_as_the_user_left_it(self):
        app, window = start_dashboard(self, FIELD)
        geometry = self.desktop.geometry(window)
        self.desktop.click(geometry.x + geometry.width - 170, geometry.y + 320, 1)
        self.desktop.run("xdotool", "type", "--delay", "20", "half-typed")

        self.request_close(window)
        harness.wait_for(lambda: self.desktop.geometry(window).mapped is False, "the window to be hidden")
        app.wait_for_line("[drovek-server] GET /report?hidden 200")
        time.sleep(1.5)  # past the release of memory that follows a hide
        self.click_tray(1)
        self.assertEqual(self.wait_for_window(), window)
        app.wait_for_line("[drovek-server] GET /report?shown=half-typed 200")
        self.wait_for_dashboard(window)
        self.assertEqual(app.lines().count(DASHBOARD_LOAD), 1, app.tail())


# Reports the cookies the page sees; logs in when it is not logged in yet.
LOGIN = """fetch("/report?cookies=" + encodeURIComponent(document.cookie)).then(() => {
  if (!document.cookie.includes("login=")) fetch("/login");
});"""


class CookieTest(harness.AppTestCase):
    def test_a_cookie_with_an_expiry_outlives_a_restart_and_one_without_does_not(self):
        app, _ = start_dashboard(self, LOGIN, painted=False)
        app.wait_for_line("[drovek-server] GET /report?cookies= 200")
        app.wait_for_line("[drovek-server] GET /login 200")
        end(self, app)
        self.assertTrue(os.path.isfile(os.path.join(self.home, ".local/share/drovek-server-app/cookies.sqlite")))
        # The web view's data and cache keep the executable's name, where they
        # have always been, though the windows go by the desktop entry's id.
        for base in (".local/share", ".cache"):
            self.assertTrue(os.path.isdir(os.path.join(self.home, base, "drovek-server-app")), base)
            self.assertFalse(os.path.exists(os.path.join(self.home, base, harness.WM_CLASS)), base)

        app, _ = start_dashboard(self, LOGIN, painted=False)
        app.wait_for_line("[drovek-server] GET /report?cookies=login%3Dkept 200")
        self.assertNotIn("[drovek-server] GET /login 200", app.lines())


class DataModesTest(harness.AppTestCase):
    def test_what_the_window_keeps_is_the_users_alone(self):
        data = os.path.join(self.home, ".local/share/drovek-server-app")
        cache = os.path.join(self.home, ".cache/drovek-server-app")
        # As an earlier version left it: open to everyone.
        os.makedirs(data)
        os.chmod(data, 0o755)
        app, _ = start_dashboard(self, LOGIN, painted=False)
        app.wait_for_line("[drovek-server] GET /login 200")
        end(self, app)
        kept = [os.path.join(d, name) for root in (data, cache) for d, _, names in os.walk(root) for name in names]
        self.assertIn(os.path.join(data, "cookies.sqlite"), kept)
        self.assertTrue(any(path.startswith(cache + "/") for path in kept), kept)
        for root in (data, cache, os.path.dirname(cache)):
            self.assertEqual(os.stat(root).st_mode & 0o777, 0o700, root)


class LoggedInDashboard:
    """A dashboard of the test's own on the control port, answering the
    identity probe as the server does: a login that sets a cookie, a fetch,
    a server-sent event and a WebSocket that echoes one message. It keeps the
    Cookie header of each request by path."""

    PAGE = b"""<!DOCTYPE html><body style="background:#f4f6f8"><script>
const report = (what) => fetch("/report?" + what);
fetch("/login").then(() => fetch("/data")).then((answer) => answer.text()).then((text) => {
  report("fetch=" + text);
  const events = new EventSource("/events");
  events.onmessage = (event) => { events.close(); report("event=" + event.data); };
  const socket = new WebSocket("ws://" + location.host + "/socket");
  socket.onopen = () => socket.send("ping");
  socket.onmessage = (message) => { socket.close(); report("socket=" + message.data); };
});
</script></body>"""

    def __init__(self, test):
        self.cookies = {}
        self.reports = []
        dashboard = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                path, _, query = self.path.partition("?")
                dashboard.cookies.setdefault(path, self.headers.get("Cookie"))
                if path == "/socket":
                    return self.echo_once()
                if path == "/report":
                    dashboard.reports.append(urllib.parse.unquote(query))
                answers = {
                    "/api/instance": ("application/json", b'{"app":"drovek-server","version":"test"}', {}),
                    "/": ("text/html", dashboard.PAGE, {}),
                    "/login": ("text/plain", b"ok", {"Set-Cookie": "login=kept; Max-Age=2592000; Path=/"}),
                    "/data": ("text/plain", b"ok", {}),
                    "/events": ("text/event-stream", b"data: hello\n\n", {}),
                    "/report": ("text/plain", b"noted", {}),
                }
                kind, body, headers = answers.get(path, ("text/plain", b"not found", {}))
                self.send_response(200 if path in answers else 404)
                for name, value in {"Content-Type": kind, "Content-Length": str(len(body)),
                                    "Connection": "close", **headers}.items():
                    self.send_header(name, value)
                self.end_headers()
                self.wfile.write(body)
                self.close_connection = True

            def echo_once(self):
                key = self.headers["Sec-WebSocket-Key"] + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
                self.send_response(101)
                self.send_header("Upgrade", "websocket")
                self.send_header("Connection", "Upgrade")
                self.send_header("Sec-WebSocket-Accept", base64.b64encode(hashlib.sha1(key.encode()).digest()).decode())
                self.end_headers()
                self.wfile.flush()
                # One masked text frame from the page, shorter than 126 bytes.
                head = self.rfile.read(2)
                mask = self.rfile.read(4)
                data = bytes(b ^ mask[i % 4] for i, b in enumerate(self.rfile.read(head[1] & 0x7F)))
                reply = b"pong" if data == b"ping" else b"?"
                self.wfile.write(bytes([0x81, len(reply)]) + reply)
                self.wfile.flush()
                self.close_connection = True

            def log_message(self, *args):
                pass

        self.server = harness.serve_http(test, ("127.0.0.1", test.port), Handler)


class DashboardChannelsTest(harness.AppTestCase):
    def test_fetch_server_sent_events_and_websockets_work_and_carry_the_login(self):
        self.write_config()
        dashboard = LoggedInDashboard(self)
        app = self.start_app()
        self.wait_for_window()
        expected = ["fetch=ok", "event=hello", "socket=pong"]
        harness.wait_for(lambda: sorted(dashboard.reports) == sorted(expected), "the page's reports",
                         details=lambda: f"; it reported {dashboard.reports}")
        for path in ("/data", "/events", "/socket"):
            self.assertEqual(dashboard.cookies.get(path), "login=kept", path)
        self.pick("退出并关闭 drovek-server")
        self.assert_exits(app, 0)


if __name__ == "__main__":
    unittest.main()
