"""A server that dies on its own: the user is told in a notification, and
"打开面板" brings it back."""

import os
import signal
import unittest

import harness
from notifications import Notifications

HINT = "从托盘菜单选择“打开面板”可重新启动。"
# The application icon of the build, beside it: the themes that notification
# services look icons up in do not have it.
BUILT_ICON = os.path.join(os.path.dirname(os.path.realpath(harness.APP)),
                          "icons/hicolor/128x128/apps/dev.drovek.server-app.png")


class RelaunchTest(harness.AppTestCase):
    def test_a_server_that_dies_after_readiness_is_told_and_brought_back(self):
        notifications = Notifications(self.bus_address).start()
        self.addCleanup(notifications.stop)
        self.write_config()
        app = self.start_app()
        window = self.wait_for_window()
        first = app.server_pid()
        app.wait_for_line("[drovek-server] GET / 200")

        os.kill(first, signal.SIGKILL)
        app.wait_for_line("[drovek-server-app] drovek-server 已退出(信号 9)")
        (call,) = notifications.wait_for_calls()
        self.assertEqual(call, ("drovek server", 0, BUILT_ICON, "drovek-server 已退出",
                                "信号 9。" + HINT, [], {}, -1))
        with open(BUILT_ICON, "rb") as icon:
            self.assertEqual(icon.read(8), b"\x89PNG\r\n\x1a\n", "the notice's icon is a PNG file")
        self.assertIsNone(harness.process_state(first), "the dead server was not reaped")

        self.pick("打开面板")
        app.wait_for_line("[drovek-server-app] 重新启动 drovek-server")
        second = harness.wait_for(lambda: (pid := app.server_pid()) != first and pid, "a new server")
        # The window that showed the dead server loads the dashboard afresh.
        harness.wait_for(lambda: app.lines().count("[drovek-server] GET / 200") == 2,
                         "the dashboard of the new server", details=app.tail)
        self.assertEqual(self.wait_for_window(), window)
        self.assertEqual(len(notifications.calls()), 1)

        self.pick("退出并关闭 drovek-server")
        self.assert_exits(app, stopped=[second])
        # An orderly stop is no news.
        self.assertEqual(len(notifications.calls()), 1)

    def test_a_server_that_fails_to_start_is_told_without_a_service_too(self):
        for service in (True, False):
            with self.subTest(service=service):
                notifications = Notifications(self.bus_address).start() if service else None
                self.write_config()
                app = self.start_app(DROVEK_STANDIN_EXIT_AFTER_MS="0", DROVEK_STANDIN_EXIT_CODE="4")
                app.wait_for_line("[drovek-server-app] 后端未就绪: drovek-server 在就绪前退出了(退出码 4)")
                lines = app.lines()
                self.assertLess(lines.index("[drovek-server-app] drovek-server 已退出(退出码 4)"),
                                lines.index("[drovek-server-app] 后端未就绪: drovek-server 在就绪前退出了(退出码 4)"))
                if notifications:
                    (call,) = notifications.wait_for_calls()
                    self.assertEqual(call[3:5], ("drovek-server 未能启动", "在就绪前退出了(退出码 4)。"))
                    notifications.stop()
                self.wait_for_window()
                app.process.terminate()
                self.assert_exits(app)
                # No service, no other line: the exit's own is all there is.
                if not notifications:
                    self.assertEqual([l for l in app.lines() if "通知" in l], [])


if __name__ == "__main__":
    unittest.main()
