"""A server that ends on its own before it is ready. The readiness wait then
takes its full 20 s, so this case has a CTest test of its own."""

import unittest

import harness

READY_TIMEOUT = 20


class EarlyExitTest(harness.AppTestCase):
    def test_the_window_opens_after_the_readiness_wait_gives_up(self):
        self.write_config()
        app = self.start_app(DROVEK_STANDIN_EXIT_AFTER_MS="0")
        server = app.server_pid()
        harness.wait_for(lambda: not harness.running(server), "the server to end")

        line = (f"[drovek-server-app] 后端未就绪: drovek-server 在 20s 内没有在 http://127.0.0.1:{self.port} "
                "上就绪(端口上没有监听)")

        def gave_up():
            windows = self.desktop.windows_named(harness.WINDOW_TITLE)
            if line in app.lines():
                return True
            self.assertEqual(windows, [], "a window while the readiness wait runs")
            return False

        harness.wait_for(gave_up, repr(line), timeout=READY_TIMEOUT + harness.WAIT, details=app.tail)
        self.wait_for_window()

        self.pick("退出并关闭 drovek-server")
        self.assert_exits(app, 0, stopped=[server])


if __name__ == "__main__":
    unittest.main()
