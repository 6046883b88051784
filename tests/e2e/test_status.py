"""What the window and the desktop tell the user of the server: a page of
the application's own for every state that is not a working dashboard (read
through the accessibility bus, as a screen reader reads it), and
notifications that a click on them brings the panel from."""

import os
import signal
import socket
import threading
import time
import unittest

import bus_service
import harness
import test_gate
from notifications import Notifications

OPEN_PANEL = ["default", "打开面板"]
HINT = "从托盘菜单选择“打开面板”可重新启动。"
REFUSAL = "端口上不是 drovek-server,拒绝打开面板"
DASHBOARD = ("h1", "drovek-server dashboard")
# A dashboard that asks its server for news all the time.
POLLING = "setInterval(() => fetch('/news'), 200);"


class Listener:
    """A port that records the connections made to it, and answers none."""

    def __init__(self, port=0):
        self._socket = socket.create_server(("127.0.0.1", port))
        self._socket.settimeout(0.1)
        self.port = self._socket.getsockname()[1]
        self.connections = 0
        self._stopped = threading.Event()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while not self._stopped.is_set():
            try:
                connection, _ = self._socket.accept()
            except (socket.timeout, OSError):
                continue
            self.connections += 1
            connection.close()

    def stop(self):
        self._stopped.set()
        self._socket.close()


def start_notifications(case, **options):
    service = Notifications(case.bus_address, **options).start()
    case.addCleanup(service.stop)
    return service


def start_listener(case, port=0):
    listener = Listener(port)
    case.addCleanup(listener.stop)
    return listener


class EarlyExitTest(harness.AppTestCase):
    def test_a_server_that_says_why_and_exits_before_it_is_ready_shows_its_words(self):
        reader = self.start_a11y()
        notifications = start_notifications(self, actions=True)
        leak = start_listener(self)
        # What the server says goes into the page as text: none of it loads.
        why = (f'config: ingress_addr "x" is not an address <img src="http://127.0.0.1:{leak.port}/img">'
               f"<script src=\"http://127.0.0.1:{leak.port}/js\"></script>")
        app = self.start_app(DROVEK_STANDIN_STDERR=why.replace("\\", "\\\\") + "\\n",
                             DROVEK_STANDIN_EXIT_AFTER_MS="0", DROVEK_STANDIN_EXIT_CODE="3")
        app.wait_for_line("[drovek-server-app] 后端未就绪: drovek-server 在就绪前退出了(退出码 3)")
        self.wait_for_window()
        texts = self.wait_for_page(reader, "drovek-server 未能启动", app)
        self.assertEqual(texts, [("h1", "drovek-server 未能启动"), ("p", "在就绪前退出了(退出码 3)。"),
                                 ("pre", why)])
        (call,) = notifications.wait_for_calls()
        self.assertEqual(call[3:6], ("drovek-server 未能启动", "在就绪前退出了(退出码 3)。", OPEN_PANEL))
        self.assertEqual(leak.connections, 0)
        self.assertEqual(len(notifications.calls()), 1)
        app.process.terminate()
        self.assert_exits(app)


class DeathTest(harness.AppTestCase):
    def test_a_server_that_exits_under_the_dashboard_is_shown_and_its_notice_brings_it_back(self):
        reader = self.start_a11y()
        notifications = start_notifications(self, actions=True, first_id=41)
        self.write_config()
        # SIGUSR1 makes the stand-in exit with this status; its dashboard
        # asks it for news all the time.
        app = self.start_app(DROVEK_STANDIN_EXIT_CODE="4", DROVEK_STANDIN_PAGE_SCRIPT=POLLING)
        window = self.wait_for_window()
        self.wait_for_page(reader, DASHBOARD[1], app)
        first = app.server_pid()
        before = self.desktop.geometry(window)

        os.kill(first, signal.SIGUSR1)
        app.wait_for_line("[drovek-server-app] drovek-server 已退出(退出码 4)")
        texts = self.wait_for_page(reader, "drovek-server 已退出", app)
        self.assertEqual(texts[1], ("p", "退出码 4。" + HINT))
        # Its last words: the requests it answered, the dashboard's among them.
        self.assertEqual(texts[2][0], "pre")
        self.assertIn("GET / 200", texts[2][1].splitlines())
        self.assertEqual(self.desktop.geometry(window), before)
        # Another program that takes the port gets nothing from the window.
        squatter = start_listener(self, self.port)
        time.sleep(1)
        squatter.stop()
        self.assertEqual(squatter.connections, 0)
        (call,) = notifications.wait_for_calls()
        self.assertEqual(call[3:6], ("drovek-server 已退出", "退出码 4。" + HINT, OPEN_PANEL))

        # Clicks on other notifications, and signals from programs that are
        # not the notification service, do nothing.
        notifications.invoke(notifications.id_of(0) + 1)
        notifications.invoke(notifications.id_of(0), action="other")
        intruder = bus_service.connect(self.bus_address)
        self.addCleanup(intruder.close_sync, None)
        notifications.invoke(notifications.id_of(0), bus=intruder)
        time.sleep(1)
        self.assertNotIn("[drovek-server-app] 重新启动 drovek-server", app.lines())

        # A click on it does what "打开面板" does: the server comes back, in the same window.
        notifications.invoke(notifications.id_of(0))
        app.wait_for_line("[drovek-server-app] 重新启动 drovek-server")
        second = harness.wait_for(lambda: (pid := app.server_pid()) != first and pid, "a new server")
        self.wait_for_page(reader, DASHBOARD[1], app)
        self.assertEqual(self.wait_for_window(), window)

        # Hidden, the window stays hidden when the server ends.
        self.request_close(window)
        harness.wait_for(lambda: not self.desktop.geometry(window).mapped, "the window to hide")
        os.kill(second, signal.SIGKILL)
        notifications.wait_for_calls(2)
        self.assertEqual(notifications.calls()[1][3:6], ("drovek-server 已退出", "信号 9。" + HINT, OPEN_PANEL))
        # The service was asked once what it offers.
        self.assertEqual(notifications.capability_questions, 1)
        time.sleep(0.5)
        self.assertFalse(self.desktop.geometry(window).mapped)
        self.pick("退出并关闭 drovek-server")
        self.assert_exits(app)


class SlowStartTest(harness.AppTestCase):
    def test_the_panel_opens_at_once_while_the_server_starts_and_turns_into_the_dashboard(self):
        reader = self.start_a11y()
        self.write_config()
        app = self.start_app(DROVEK_STANDIN_DELAY_MS="7000")
        app.server_pid()
        self.tray_icon()
        time.sleep(1)
        clicked = time.monotonic()
        self.click_tray(1)
        # At once: the server listens 6 s from now at the earliest.
        window = self.wait_for_window(timeout=3)
        self.assertLess(time.monotonic() - clicked, 3)
        texts = self.wait_for_page(reader, "正在启动 drovek-server", app, timeout=4)
        self.assertEqual(texts, [("h1", "正在启动 drovek-server"),
                                 ("p", f"等待 http://127.0.0.1:{self.port} 应答…")])
        # A second start, hidden window and all, shows it at once too.
        self.request_close(window)
        harness.wait_for(lambda: not self.desktop.geometry(window).mapped, "the window to hide")
        second = self.start_app()
        self.assertEqual(second.process.wait(harness.WAIT), 0)
        self.assertIn("[drovek-server-app] 已在运行,已打开它的面板", second.lines())
        self.assertEqual(self.wait_for_window(timeout=3), window)
        # Ready: the same window loads the dashboard by itself.
        self.wait_for_page(reader, DASHBOARD[1], app, timeout=7 + harness.WAIT)
        self.assertEqual(self.wait_for_window(), window)
        self.assertEqual(app.lines().count("[drovek-server] GET / 200"), 1)
        self.pick("退出并关闭 drovek-server")
        self.assert_exits(app)


class ReadyTimeoutTest(harness.AppTestCase):
    """The readiness wait takes its full 20 s here."""

    def test_a_server_that_never_answers_is_told_and_shown(self):
        reader = self.start_a11y()
        notifications = start_notifications(self, actions=True)
        self.write_config()
        app = self.start_app(DROVEK_STANDIN_DELAY_MS="600000", DROVEK_STANDIN_STDOUT="opening the database\n")
        server = app.server_pid()
        timeout = f"drovek-server 在 20s 内没有在 http://127.0.0.1:{self.port} 上就绪(端口上没有监听)"
        app.wait_for_line("[drovek-server-app] 后端未就绪: " + timeout, timeout=20 + harness.WAIT)
        self.wait_for_window()
        texts = self.wait_for_page(reader, "drovek-server 未能启动", app)
        self.assertEqual(texts, [("h1", "drovek-server 未能启动"), ("p", timeout),
                                 ("pre", "opening the database")])
        (call,) = notifications.wait_for_calls()
        self.assertEqual(call[3:6], ("drovek-server 未能启动", timeout, OPEN_PANEL))
        self.pick("退出并关闭 drovek-server")
        self.assert_exits(app, stopped=[server])


class ForeignPortTest(harness.AppTestCase):
    def test_another_program_on_the_port_is_told_at_start_and_at_each_request(self):
        notifications = start_notifications(self)
        self.start_standin(DROVEK_STANDIN_FOREIGN="nginx")
        app = self.start_app()
        taken = (f"http://127.0.0.1:{self.port} 上的不是 drovek-server(nginx)"
                 "(可能有别的服务占了这个端口)")
        app.wait_for_line(f"[drovek-server-app] {taken};不打开窗口(托盘还在,可从菜单退出)")
        (call,) = notifications.wait_for_calls()
        # Without the capability, no action is offered.
        self.assertEqual(call[3:6], ("drovek-server 未能启动", taken, []))
        self.pick("打开面板")
        notifications.wait_for_calls(2)
        self.click_tray(1)
        notifications.wait_for_calls(3)
        self.assertEqual([c[3:6] for c in notifications.calls()[1:]], [("无法打开面板", REFUSAL, [])] * 2)
        self.assertEqual(app.lines().count("[drovek-server-app] " + REFUSAL), 2)
        self.assertEqual(self.desktop.windows_named(harness.WINDOW_TITLE), [])
        self.assertEqual(notifications.capability_questions, 1)
        self.pick("退出并关闭 drovek-server")
        self.assert_exits(app)


class NoAnswerTest(harness.AppTestCase):
    def test_a_found_server_that_stops_is_noticed_and_its_port_no_longer_asked(self):
        reader = self.start_a11y()
        server, _ = self.start_standin(DROVEK_STANDIN_PAGE_SCRIPT=POLLING)
        app = self.start_app()
        self.wait_for_window()
        self.wait_for_page(reader, DASHBOARD[1], app)
        server.kill()
        server.wait()
        stopped = time.monotonic()
        texts = self.wait_for_page(reader, "drovek-server 没有应答", app, timeout=5)
        self.assertLess(time.monotonic() - stopped, 5)
        self.assertEqual(texts, [("h1", "drovek-server 没有应答"),
                                 ("p", f"http://127.0.0.1:{self.port} 没有应答:端口上没有监听")])
        # Another program takes the port: the window asks it nothing.
        squatter = start_listener(self, self.port)
        time.sleep(1.5)
        self.assertEqual(squatter.connections, 0)
        app.process.terminate()
        self.assert_exits(app)

    def test_a_dashboard_whose_connection_breaks_off_shows_the_engines_words(self):
        reader = self.start_a11y()

        # Answers the probe as this program's server, and breaks off every
        # other request.
        def serve(connection, request_line):
            if request_line.startswith(b"GET /api/instance "):
                connection.sendall(b'HTTP/1.0 200 OK\r\n\r\n{"app": "drovek-server"}')
            else:
                connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")

        peer = test_gate.Peer(self.port, serve)
        self.addCleanup(peer.stop)
        self.write_config()
        app = self.start_app()
        self.wait_for_window()
        texts = self.wait_for_page(reader, "drovek-server 没有应答", app)
        prefix = f"http://127.0.0.1:{self.port} 没有应答:"
        self.assertEqual(texts[1][0], "p")
        self.assertTrue(texts[1][1].startswith(prefix), texts)
        self.assertNotIn(texts[1][1][len(prefix):], ("", "端口上没有监听"))
        app.process.terminate()
        self.assert_exits(app)


class MovedServerTest(harness.AppTestCase):
    def test_after_a_relaunch_the_window_loads_the_new_address_and_never_the_old(self):
        reader = self.start_a11y()
        self.write_config()
        app = self.start_app()
        self.wait_for_window()
        self.wait_for_page(reader, DASHBOARD[1], app)
        first = app.server_pid()
        os.kill(first, signal.SIGKILL)
        app.wait_for_line("[drovek-server-app] drovek-server 已退出(信号 9)")
        # The user moves the server; another program takes the old port.
        new_port = harness.free_port()
        self.write_config(port=new_port)
        squatter = start_listener(self, self.port)
        self.pick("打开面板")
        app.wait_for_line("[drovek-server-app] 重新启动 drovek-server")
        # The new server serves the window its dashboard.
        harness.wait_for(lambda: app.lines().count("[drovek-server] GET / 200") == 2,
                         "the new server's dashboard", details=app.tail)
        self.wait_for_page(reader, DASHBOARD[1], app)
        self.assertTrue(harness.listening(new_port))
        self.assertEqual(squatter.connections, 0)
        self.pick("退出并关闭 drovek-server")
        self.assert_exits(app)


class PageAddressTest(harness.AppTestCase):
    def test_a_dashboard_that_goes_to_the_pages_address_finds_nothing_there(self):
        reader = self.start_a11y()
        self.write_config()
        # The dashboard goes to about:blank, the address of the window's own
        # pages, once it has been shown.
        app = self.start_app(DROVEK_STANDIN_PAGE_SCRIPT="setTimeout(() => { location.href = 'about:blank'; }, 1500);")
        window = self.wait_for_window()
        self.wait_for_page(reader, DASHBOARD[1], app)
        harness.wait_for(lambda: not reader.page_texts(), "the empty page", details=lambda: repr(reader.page_texts()))
        self.assertEqual([line for line in app.lines() if "拒绝" in line], [])
        # The window is still the dashboard's: "打开面板" brings it back.
        self.pick("打开面板")
        self.wait_for_page(reader, DASHBOARD[1], app)
        self.assertEqual(self.wait_for_window(), window)
        self.pick("退出并关闭 drovek-server")
        self.assert_exits(app)


if __name__ == "__main__":
    unittest.main()
