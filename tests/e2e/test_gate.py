"""The identity probe against peers that take their time: each wait has its
500 ms, the whole exchange 2 s, and the main thread waits for none of it."""

import socket
import threading
import time
import unittest

import harness

FINGERPRINT_ANSWER = b'HTTP/1.0 200 OK\r\nServer: drovek\r\n\r\n{"app": "drovek-server"}'
PAGE = b"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<title>slow</title>"


class Peer:
    """Listens on the port and serves each connection on a thread of its own
    with `serve(connection, request_line)`."""

    def __init__(self, port, serve):
        self._listener = socket.create_server(("127.0.0.1", port))
        self._listener.settimeout(0.1)
        self._serve_one = serve
        self.stopped = threading.Event()
        self.connections = 0
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while not self.stopped.is_set():
            try:
                connection, _ = self._listener.accept()
            except (socket.timeout, OSError):
                continue
            self.connections += 1
            threading.Thread(target=self._handle, args=(connection,), daemon=True).start()

    def _handle(self, connection):
        with connection:
            connection.settimeout(5)
            try:
                request = connection.recv(4096)
                self._serve_one(connection, request.split(b"\r\n", 1)[0])
            except OSError:
                pass

    def stop(self):
        self.stopped.set()
        self._listener.close()


class PiecewiseAnswerTest(harness.AppTestCase):
    def test_a_server_answering_in_pieces_over_750_ms_is_ours(self):
        def serve(connection, request_line):
            if request_line.startswith(b"GET /api/instance "):
                third = len(FINGERPRINT_ANSWER) // 3
                for start in (0, third, 2 * third):
                    if start:
                        time.sleep(0.375)
                    connection.sendall(FINGERPRINT_ANSWER[start:start + third if start < 2 * third else None])
            else:
                connection.sendall(PAGE)

        peer = Peer(self.port, serve)
        self.addCleanup(peer.stop)
        self.write_config()
        app = self.start_app()
        # Taken for the running server: the window opens on it and nothing is
        # launched.
        self.wait_for_window()
        self.assertFalse(app.launched_server())
        self.assertEqual([line for line in app.lines() if "不是 drovek-server" in line], [])
        app.process.terminate()
        self.assert_exits(app)


class TricklingGateTest(harness.AppTestCase):
    def test_the_tray_menu_opens_at_once_while_the_gate_probes_a_trickling_peer(self):
        def trickle(connection, request_line):
            for byte in b"HTTP/1.0 200 OK\r\nServer: trickle\r\n\r\n" * 10:
                if peer.stopped.wait(0.4):
                    return
                connection.sendall(bytes([byte]))

        peer = Peer(self.port, trickle)
        self.addCleanup(peer.stop)
        self.write_config()
        app = self.start_app()
        # The first probe is cut off at its cap: another program holds the port.
        app.wait_for_line(f"[drovek-server-app] http://127.0.0.1:{self.port} 上的不是 drovek-server"
                          "(可能有别的服务占了这个端口);不打开窗口(托盘还在,可从菜单退出)")
        self.tray_icon()
        probes = peer.connections
        self.click_tray(1)
        harness.wait_for(lambda: peer.connections > probes, "the gate's probe")
        started = time.monotonic()
        self.open_menu()
        opened_after = time.monotonic() - started
        self.close_menu()
        # The gate's probe lasts its 2 s cap; the menu did not wait for it
        # (it takes about 0.1 s here).
        self.assertLess(opened_after, 1.0)
        app.wait_for_line("[drovek-server-app] 端口上不是 drovek-server,拒绝打开面板")
        self.assertEqual(self.desktop.windows_named(harness.WINDOW_TITLE), [])
        self.pick("退出并关闭 drovek-server")
        self.assert_exits(app)


if __name__ == "__main__":
    unittest.main()
