"""The tray menu: usable from the start, opening the configuration file,
quitting."""

import os
import signal
import unittest

import harness

FALSE_PREFS = '{\n  "close_to_tray": false\n}'


class TrayBeforeWindowTest(harness.AppTestCase):
    def test_tray_menu_works_while_the_server_is_not_ready(self):
        self.write_config()
        # The server takes longer to listen than the test runs.
        app = self.start_app(DROVEK_STANDIN_DELAY_MS="60000")
        app.server_pid()
        self.tray_icon()
        self.assertEqual(self.desktop.windows_named(harness.WINDOW_TITLE), [])

        self.pick("关闭窗口时最小化到托盘")
        self.wait_for_prefs(FALSE_PREFS)
        self.pick("打开配置文件")
        harness.wait_for(self.opener_arguments, "xdg-open to be called")
        self.assertEqual(self.opener_arguments(), [[self.config_path]])
        self.assertEqual(self.desktop.windows_named(harness.WINDOW_TITLE), [])
        self.assertTrue(app.alive())


class QuitTest(harness.AppTestCase):
    def test_quitting_exits_0_and_stops_the_server(self):
        self.write_config()
        ways = {
            "the menu's quit entry": lambda app: self.pick("退出并关闭 drovek-server"),
            "SIGTERM": lambda app: app.process.send_signal(signal.SIGTERM),
        }
        for way, request_exit in ways.items():
            with self.subTest(way):
                app = self.start_app()
                self.wait_for_window()
                server = app.server_pid()
                request_exit(app)
                self.assert_exits(app, 0, stopped=[server])


class OpenConfigTest(harness.AppTestCase):
    def test_a_missing_server_toml_is_written_and_handed_to_xdg_open(self):
        self.write_config()
        app = self.start_app()
        self.wait_for_window()
        # Supervision has made sure of the file; now it is gone, as on a first start.
        os.remove(self.config_path)

        self.pick("打开配置文件")
        harness.wait_for(self.opener_arguments, "xdg-open to be called", details=app.tail)
        # The path, which holds a space, as one argument.
        self.assertEqual(self.opener_arguments(), [[self.config_path]])
        lines = harness.read_text(self.config_path).split("\n")
        self.assertEqual(len(lines), 28, "27 lines, each ending in a line feed")
        self.assertEqual(lines[-1], "")
        self.assertEqual(lines[2], f"# 文件位置:{self.config_path}")
        self.assertEqual(lines[6], f'dataroot = "{self.config_dir}"')
        self.assertEqual(lines[9], 'control_addr = "0.0.0.0:9009"')

    def test_no_xdg_open_on_the_path_is_reported(self):
        self.write_config()
        os.remove(os.path.join(self.bin_dir, "xdg-open"))
        app = self.start_app(PATH=self.bin_dir)
        self.wait_for_window()

        self.pick("打开配置文件")
        app.wait_for_line(f"[drovek-server-app] 打开 {self.config_path} 失败: No such file or directory (os error 2)")
        self.assertTrue(app.alive())

    def test_a_missing_drovek_server_config_is_reported_not_opened(self):
        missing = os.path.join(self.workdir, "missing.toml")
        app = self.start_app(DROVEK_SERVER_CONFIG=missing)
        message = f"DROVEK_SERVER_CONFIG 指向的配置文件不存在: {missing}"
        app.wait_for_line(f"[drovek-server-app] 后端未就绪: {message}")
        self.wait_for_window()

        self.pick("打开配置文件")
        app.wait_for_line(f"[drovek-server-app] {message}")
        self.assertEqual(self.opener_arguments(), [])
        self.assertFalse(os.path.exists(missing))
        self.assertFalse(os.path.exists(self.config_path))
        self.assertFalse(app.launched_server())


if __name__ == "__main__":
    unittest.main()
