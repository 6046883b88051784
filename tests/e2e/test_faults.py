"""The application under adverse conditions: a flooding server, closed
standard streams, the display going away, a quit before the server is
ready."""

import unittest

import harness

QUIT = "退出并关闭 drovek-server"


class FloodTest(harness.AppTestCase):
    # Far more than forwarding (several hundred MiB/s) gets through before
    # the quit takes effect.
    FLOOD_BYTES = 64 * 1024 * 1024 * 1024

    def test_quitting_during_an_output_flood_ends_promptly(self):
        self.write_config()
        # Drained, not saved: the flood would fill the disk.
        app = self.start_app(drained_stderr=True, DROVEK_STANDIN_FLOOD_BYTES=str(self.FLOOD_BYTES))
        self.wait_for_window()
        server = app.server_pid()
        harness.wait_for(lambda: app.stderr_size() > 1024 * 1024, "the flood to be forwarded")

        self.pick(QUIT)
        self.assert_exits(app, 0, stopped=[server])
        # Cut short: each forwarded line is longer by its prefix.
        self.assertLess(app.stderr_size(), self.FLOOD_BYTES)
        self.assertIn("[drovek-server] flood line ", app.log())

    def test_quitting_while_standard_error_is_stalled_ends_promptly(self):
        # The forwarding blocks on a full pipe; the way out must not wait for it.
        self.write_config()
        app = self.start_app(stalled_stderr=True, DROVEK_STANDIN_FLOOD_BYTES=str(self.FLOOD_BYTES))
        self.wait_for_window()
        server = app.server_pid()

        self.pick(QUIT)
        self.assert_exits(app, 0, stopped=[server])


class ClosedStreamsTest(harness.AppTestCase):
    def test_starts_and_quits_with_a_standard_stream_closed(self):
        self.write_config()
        for stream in "012":
            with self.subTest(closed=stream):
                app = self.start_app(streams=stream)
                self.wait_for_window()
                server = app.server_pid()
                if stream != "2":
                    app.wait_for_line("[drovek-server] GET / 200")
                self.pick(QUIT)
                self.assert_exits(app, 0, stopped=[server])


class DisplayLossTest(harness.AppTestCase):
    def test_losing_the_display_stops_the_server(self):
        self.write_config()
        app = self.start_app()
        self.wait_for_window()
        server = app.server_pid()

        self.stop_display()
        # An orderly end, although the toolkit cannot return from its loop.
        self.assert_exits(app, 0, stopped=[server])


class QuitBeforeReadyTest(harness.AppTestCase):
    def test_quitting_during_the_readiness_wait_stops_the_server(self):
        self.write_config()
        app = self.start_app(DROVEK_STANDIN_DELAY_MS="60000")
        server = app.server_pid()
        self.tray_icon()
        self.assertTrue(harness.running(server))
        self.assertEqual(self.desktop.windows_named(harness.WINDOW_TITLE), [], "the wait is over")

        self.pick(QUIT)
        self.assert_exits(app, 0, stopped=[server])


if __name__ == "__main__":
    unittest.main()
