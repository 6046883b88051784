"""The application on Wayland (weston, headless), with the tray as a
StatusNotifierItem: no X display is there to fall back on."""

import os
import signal
import time
import unittest

import harness
import wayland
from test_sni import QUIT_ITEM


def wait_for_dashboard(app):
    # The dashboard's script runs once the window shows the page.
    harness.wait_for(lambda: any(line.startswith("[drovek-server] GET /report?channel=") for line in app.lines()),
                     "the dashboard to load in the window", details=app.tail)


def own_lines(app):
    """The application's lines but the one about the headless compositor's
    missing seat, which GDK reports whatever the application does."""
    return [line for line in app.lines()
            if line.startswith("[drovek-server-app]") and "gdk_seat_get_keyboard" not in line]


class WaylandTest(harness.AppTestCase):
    def test_shows_the_dashboard_and_quits_through_the_tray(self):
        self.write_config()
        protocol_log = os.path.join(self.workdir, "weston.log")
        display = wayland.start_compositor(self.processes, self.workdir, self.runtime_dir, protocol_log)
        watcher = self.start_watcher()
        app = self.start_app(DISPLAY=None, WAYLAND_DISPLAY=display, GDK_BACKEND="wayland")
        item = watcher.wait_for_item(details=app.tail)
        self.assertEqual(item.properties()["Title"], "drovek server")
        wait_for_dashboard(app)
        # The window goes by the desktop entry's id, which the desktop shows
        # it with the entry's name and icon by.
        self.assertEqual(harness.wait_for(lambda: wayland.app_ids(protocol_log), "the window's app_id"),
                         [harness.WM_CLASS])
        server = app.server_pid()

        item.activate()
        item.click(QUIT_ITEM)
        self.assert_exits(app, 0, stopped=[server])
        self.assertEqual(own_lines(app), [])
        self.assertFalse([line for line in app.lines() if "X11" in line or "Xlib" in line], app.tail())

    def test_without_a_watcher_waits_quietly_and_registers_once_one_comes(self):
        self.write_config()
        display = wayland.start_compositor(self.processes, self.workdir, self.runtime_dir)
        app = self.start_app(DISPLAY=None, WAYLAND_DISPLAY=display, GDK_BACKEND="wayland")
        wait_for_dashboard(app)
        # Past the while after which X11 would show the XEmbed icon.
        time.sleep(3.5)
        watcher = self.start_watcher()
        item = watcher.wait_for_item(details=app.tail)
        self.assertEqual(item.properties()["Title"], "drovek server")
        [(width, height, _)] = item.properties()["IconPixmap"]
        self.assertEqual((width, height), (64, 64))
        # The headless compositor has no seat, which GDK reports whatever the
        # application does; anything else critical is the application's.
        self.assertEqual([line for line in app.lines()
                          if ("CRITICAL" in line or "WARNING" in line) and "gdk_seat_get_keyboard" not in line], [])
        self.assertTrue(app.alive())
        item.click(QUIT_ITEM)
        self.assert_exits(app, 0)

    def test_without_a_session_bus_says_there_is_no_tray_and_runs_on(self):
        self.write_config()
        display = wayland.start_compositor(self.processes, self.workdir, self.runtime_dir)
        # A runtime directory with the compositor's socket and no bus.
        runtime_dir = os.path.join(self.workdir, "runtime without a bus")
        os.mkdir(runtime_dir, 0o700)
        os.symlink(os.path.join(self.runtime_dir, display), os.path.join(runtime_dir, display))
        app = self.start_app(DISPLAY=None, WAYLAND_DISPLAY=display, GDK_BACKEND="wayland",
                             DBUS_SESSION_BUS_ADDRESS=None, XDG_RUNTIME_DIR=runtime_dir)
        wait_for_dashboard(app)
        self.assertEqual(own_lines(app), ["[drovek-server-app] 没有会话总线,无法显示托盘图标"])
        self.assertEqual([line for line in app.lines() if "Gtk-CRITICAL" in line], [])
        server = app.server_pid()
        app.process.send_signal(signal.SIGTERM)
        self.assert_exits(app, 0, stopped=[server])


if __name__ == "__main__":
    unittest.main()
