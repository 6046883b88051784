"""The window: how it opens on the dashboard, and what closing it does."""

import unittest

import harness
from x11 import SCREEN_HEIGHT, SCREEN_WIDTH


class StartTest(harness.AppTestCase):
    def test_window_shows_the_dashboard_of_the_configured_port_centred(self):
        self.write_config()
        app = self.start_app()
        window = self.wait_for_window()

        geometry = self.desktop.geometry(window)
        self.assertEqual((geometry.width, geometry.height), (1200, 780))
        self.assertEqual((geometry.x, geometry.y), ((SCREEN_WIDTH - 1200) // 2, (SCREEN_HEIGHT - 780) // 2))
        # What a window manager keeps the user from shrinking it below.
        self.assertIn("program specified minimum size: 960 by 600",
                      self.desktop.run("xprop", "-id", str(window), "WM_NORMAL_HINTS"))
        # What window managers and docks match it to the desktop entry by.
        self.assertEqual(self.desktop.run("xprop", "-id", str(window), "WM_CLASS").strip(),
                         f'WM_CLASS(STRING) = "{harness.WM_CLASS}", "{harness.WM_CLASS}"')
        shot = self.wait_for_dashboard(window)
        # The banner runs the window's width, and the window ends where it should.
        self.assertTrue(harness.near(shot.pixel(geometry.x + 1199 - 8, geometry.y + 8), harness.BANNER))
        self.assertFalse(harness.near(shot.pixel(geometry.x - 8, geometry.y + 8), harness.BANNER))
        self.assertFalse(harness.near(shot.pixel(geometry.x + 1200 + 8, geometry.y + 8), harness.BANNER))

        # The server's output reaches standard error, each line prefixed.
        app.wait_for_line(
            f"[drovek-server] drovek-server (stand-in) listening on 127.0.0.1:{self.port}, config {self.config_path}")
        app.wait_for_line("[drovek-server] GET / 200")
        # The dashboard's script finds no way into the application.
        app.wait_for_line("[drovek-server] GET /report?channel=absent 200")
        self.assertTrue(app.alive())

    def test_first_start_checks_the_close_to_tray_entry(self):
        self.write_config()
        self.start_app()
        self.wait_for_window()
        self.assertTrue(self.check_mark_shown(self.open_menu()))


class CloseTest(harness.AppTestCase):
    def test_close_hides_the_window_and_the_tray_shows_it_again(self):
        self.write_config()
        app = self.start_app()
        window = self.wait_for_window()
        server = app.server_pid()
        app.wait_for_line("[drovek-server] GET / 200")

        ways = {"a left click on the tray icon": lambda: self.click_tray(1),
                "the menu's open entry": lambda: self.pick("打开面板")}
        for way, show_again in ways.items():
            with self.subTest(way):
                self.request_close(window)
                harness.wait_for(lambda: self.desktop.geometry(window).mapped is False, "the window to be hidden")
                self.assertTrue(app.alive())
                self.assertTrue(harness.running(server))

                show_again()
                self.assertEqual(self.wait_for_window(), window)
                harness.wait_for(lambda: self.desktop.focus() == window, "the window to have the focus")
                self.assertIsNone(self.desktop.popup_menu(harness.WM_CLASS), "a menu is open")
        # The window kept its page: it was loaded once.
        self.assertEqual(app.lines().count("[drovek-server] GET / 200"), 1)

    def test_switching_close_to_tray_off_makes_the_next_close_quit(self):
        self.write_config()
        app = self.start_app()
        window = self.wait_for_window()
        server = app.server_pid()

        self.pick("关闭窗口时最小化到托盘")
        self.wait_for_prefs('{\n  "close_to_tray": false\n}')
        # The mark follows the preference.
        self.assertFalse(self.check_mark_shown(self.open_menu()))
        self.close_menu()
        self.request_close(window)
        self.assert_exits(app, 0, stopped=[server])

    def test_prefs_holding_false_start_unchecked_and_a_close_quits(self):
        self.write_config()
        self.write_prefs(False)
        prefs = harness.read_text(self.prefs_path)
        app = self.start_app()
        window = self.wait_for_window()
        server = app.server_pid()

        self.assertFalse(self.check_mark_shown(self.open_menu()))
        self.close_menu()
        self.request_close(window)
        self.assert_exits(app, 0, stopped=[server])
        self.assertEqual(harness.read_text(self.prefs_path), prefs, "prefs.json is only written on a switch")


if __name__ == "__main__":
    unittest.main()
