"""What is already on the control port when the application starts."""

import os
import unittest

import harness

READY_TIMEOUT = 20


class RunningServerTest(harness.AppTestCase):
    def test_a_running_server_is_used_and_outlives_the_application(self):
        server, server_log = self.start_standin()
        app = self.start_app()
        self.wait_for_dashboard(self.wait_for_window())

        requests = harness.read_text(server_log).splitlines()
        self.assertIn("GET /api/instance 200", requests)
        self.assertIn("GET / 200", requests)
        # Nothing launched: no pid file, no child running the server, no output forwarded.
        self.assertFalse(app.launched_server())
        self.assertNotIn(harness.STANDIN, [harness.executable(p) for p in harness.children(app.process.pid)])
        self.assertFalse([line for line in app.lines() if line.startswith("[drovek-server] ")])

        self.pick("退出并关闭 drovek-server")
        self.assert_exits(app, 0)
        self.assertIsNone(server.poll())
        self.assertIn('"app":"drovek-server"', harness.http_get(self.port, "/api/instance"))


class ForeignServiceTest(harness.AppTestCase):
    def test_a_foreign_service_on_the_port_gets_no_window(self):
        foreign, foreign_log = self.start_standin(DROVEK_STANDIN_FOREIGN="nginx")
        app = self.start_app()
        app.wait_for_line(
            f"[drovek-server-app] http://127.0.0.1:{self.port} 上的不是 drovek-server(nginx)"
            "(可能有别的服务占了这个端口);不打开窗口(托盘还在,可从菜单退出)")

        refusal = "[drovek-server-app] 端口上不是 drovek-server,拒绝打开面板"
        self.pick("打开面板")
        app.wait_for_line(refusal)
        self.click_tray(1)
        harness.wait_for(lambda: app.lines().count(refusal) == 2, "a second refusal", details=app.tail)
        # Both refusals came from the main thread, after any window task supervision could have queued.
        self.assertEqual(self.desktop.windows_named(harness.WINDOW_TITLE), [])
        self.assertFalse(app.launched_server())
        self.assertNotIn("GET / 200", harness.read_text(foreign_log).splitlines())

        # With nothing on the port any more, the gate lets the window be made.
        foreign.kill()
        foreign.wait()
        self.pick("打开面板")
        self.wait_for_window()
        self.assertEqual(app.lines().count(refusal), 2)
        self.pick("退出并关闭 drovek-server")
        self.assert_exits(app, 0)


class OtherUsersServerTest(harness.AppTestCase):
    def test_a_server_of_another_user_gets_no_window(self):
        if os.geteuid() != 0:
            self.skipTest("another uid needs root")
        # The stand-in runs as nobody, who must be able to read its configuration.
        os.chmod(self.workdir, 0o711)
        self.write_config()
        config = self.write_config(os.path.join(self._dir("nobody"), "server.toml"))
        other = self.processes.start(
            ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", harness.STANDIN, config],
            name="nobody", workdir=self.workdir, env={"PATH": os.environ["PATH"]})
        harness.wait_for(lambda: harness.listening(self.port) or other.poll() is not None,
                         "the stand-in to listen")
        self.assertIsNone(other.poll(), "the stand-in ended")

        app = self.start_app()
        app.wait_for_line(
            f"[drovek-server-app] http://127.0.0.1:{self.port} 上的不是 drovek-server"
            "(可能有别的服务占了这个端口);不打开窗口(托盘还在,可从菜单退出)")
        self.pick("打开面板")
        app.wait_for_line("[drovek-server-app] 端口上不是 drovek-server,拒绝打开面板")
        self.assertEqual(self.desktop.windows_named(harness.WINDOW_TITLE), [])
        self.assertFalse(app.launched_server())
        requests = harness.read_text(os.path.join(self.workdir, "nobody.out")).splitlines()
        self.assertNotIn("GET / 200", requests)
        self.pick("退出并关闭 drovek-server")
        self.assert_exits(app, 0)
        self.assertIsNone(other.poll(), "another user's server was stopped")


class ForeignAfterLaunchTest(harness.AppTestCase):
    """The readiness wait takes its full 20 s here."""

    def test_a_server_that_never_gives_the_fingerprint_gets_no_window(self):
        # The launched server answers like another service, so the wait gives
        # up, and what holds the port then is no dashboard to show.
        self.write_config()
        app = self.start_app(DROVEK_STANDIN_FOREIGN="nginx")
        server = app.server_pid()
        not_ready = (f"[drovek-server-app] 后端未就绪: drovek-server 在 20s 内没有在 http://127.0.0.1:{self.port} "
                     "上就绪(端口上回的是 nginx,不是 /api/instance 的指纹 —— 随包的 sidecar 是不是旧版?)")
        refusal = "[drovek-server-app] 端口上不是 drovek-server,拒绝打开面板"
        app.wait_for_line(not_ready, timeout=READY_TIMEOUT + harness.WAIT)
        app.wait_for_line(refusal)
        lines = app.lines()
        self.assertLess(lines.index(not_ready), lines.index(refusal))
        # The window task has run: a window would exist by now.
        self.assertEqual(self.desktop.windows_named(harness.WINDOW_TITLE), [])

        self.pick("退出并关闭 drovek-server")
        self.assert_exits(app, 0, stopped=[server])


if __name__ == "__main__":
    unittest.main()
