"""The application on Wayland (weston, headless), with the tray as a
StatusNotifierItem: no X display is there to fall back on."""

import unittest

import harness
import wayland
from test_sni import QUIT_ITEM


class WaylandTest(harness.AppTestCase):
    def test_shows_the_dashboard_and_quits_through_the_tray(self):
        self.write_config()
        display = wayland.start_compositor(self.processes, self.workdir, self.runtime_dir)
        watcher = self.start_watcher()
        app = self.start_app(DISPLAY=None, WAYLAND_DISPLAY=display, GDK_BACKEND="wayland")
        item = watcher.wait_for_item(details=app.tail)
        self.assertEqual(item.properties()["Title"], "drovek server")
        # The dashboard's script runs once the window shows the page.
        harness.wait_for(lambda: any(line.startswith("[drovek-server] GET /report?channel=") for line in app.lines()),
                         "the dashboard to load in the window", details=app.tail)
        server = app.server_pid()

        item.activate()
        item.click(QUIT_ITEM)
        self.assert_exits(app, 0, stopped=[server])
        self.assertEqual([line for line in app.lines() if line.startswith("[drovek-server-app]")], [])
        self.assertFalse([line for line in app.lines() if "X11" in line or "Xlib" in line], app.tail())


if __name__ == "__main__":
    unittest.main()
