"""What the libraries under the window report themselves (GLib, GTK and the
accessibility bridge) reaches standard error as the application's own lines:
whole and prefixed, never amid the server's lines unmarked."""

import unittest

import harness

PREFIXES = ("[drovek-server-app] ", "[drovek-server] ")


class LibraryMessagesTest(harness.AppTestCase):
    def test_a_missing_accessibility_bus_is_told_as_a_line_of_the_application(self):
        self.write_config()
        # The bridge looks for the accessibility bus on the case's session
        # bus, which starts no such service.
        app = self.start_app(NO_AT_BRIDGE=None)
        self.wait_for_window()
        app.wait_for_line("[drovek-server] GET / 200")
        # Its words depend on how it misses the bus: no bus at all, or one
        # that knows no accessibility service.
        warned = harness.wait_for(lambda: [line for line in app.lines() if "dbind-WARNING" in line],
                                  "the accessibility bridge's warning", details=app.tail)
        self.assertTrue(all(line.startswith("[drovek-server-app] dbind-WARNING **: ") for line in warned), warned)
        self.assertEqual([line for line in app.lines() if not line.startswith(PREFIXES)], [], app.tail())
        server = app.server_pid()
        self.pick("退出并关闭 drovek-server")
        self.assert_exits(app, stopped=[server])


if __name__ == "__main__":
    unittest.main()
