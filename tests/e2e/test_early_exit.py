"""A server that ends on its own before it is ready: it is reaped and
reported at once, and the readiness wait ends without waiting its 20 s."""

import unittest

import harness


class EarlyExitTest(harness.AppTestCase):
    def test_the_window_opens_after_the_readiness_wait_gives_up(self):
        self.write_config()
        app = self.start_app(DROVEK_STANDIN_EXIT_AFTER_MS="0")
        server = app.server_pid()
        harness.wait_for(lambda: not harness.running(server), "the server to end")

        app.wait_for_line("[drovek-server-app] drovek-server 已退出(退出码 0)")
        line = "[drovek-server-app] 后端未就绪: drovek-server 在就绪前退出了(退出码 0)"

        def gave_up():
            windows = self.desktop.windows_named(harness.WINDOW_TITLE)
            if line in app.lines():
                return True
            self.assertEqual(windows, [], "a window while the readiness wait runs")
            return False

        harness.wait_for(gave_up, repr(line), details=app.tail)
        self.wait_for_window()

        self.pick("退出并关闭 drovek-server")
        self.assert_exits(app, 0, stopped=[server])


if __name__ == "__main__":
    unittest.main()
