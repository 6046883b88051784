"""Every orderly end, whatever is open: save dialogs one at a time, the tray
menu working beside them, signals, and a window destroyed by another
program; and the toolkit's own windows that another program destroys, which
end nothing."""

import os
import signal
import time
import unittest

import harness
import x11
from test_page_life import web_process
from test_sni import QUIT_ITEM
from test_webview import ONCE, DownloadTest, click_in, start_dashboard

QUIT = "退出并关闭 drovek-server"
# The first exit that leaves something open shows in seconds, not at once:
# the old way out waited for the user to close it.
PROMPTLY = 5
# GTK's print dialog, as it is titled without a translation.
PRINT_DIALOG_TITLE = "Print"
# A click anywhere in the page asks to print.
PRINT_ON_CLICK = ('document.body.insertAdjacentHTML("beforeend", \'<div id="print" '
                  'style="position:fixed;left:0;top:0;width:100%;height:100%"></div>\');'
                  'document.getElementById("print").onclick = () => window.print();')


def print_dialogs(test):
    """The print dialogs on the screen."""
    return [w for w in test.desktop.windows_named(PRINT_DIALOG_TITLE)
            if (test.desktop.geometry(w) or x11.Geometry(0, 0, 0, 0)).mapped]


# Two downloads 600 ms apart, the second while the first one's dialog is open.
TWO_DOWNLOADS = ONCE.format('location.href = "/download"; '
                            'setTimeout(() => { location.href = "/download?second"; }, 600);')


class SaveDialogTest(harness.AppTestCase):
    downloads_dir = DownloadTest.downloads_dir
    written = DownloadTest.written
    save_dialogs = DownloadTest.save_dialogs
    answer_dialog = DownloadTest.answer_dialog

    def start_two_downloads(self):
        downloads = self.downloads_dir()
        app, window = start_dashboard(self, TWO_DOWNLOADS, DROVEK_STANDIN_DOWNLOAD_NAME="evil.sh")
        harness.wait_for(self.save_dialogs, "the save dialog", details=app.tail)
        # The second download has been answered: it is waiting for its turn.
        app.wait_for_line("[drovek-server] GET /download?second 200")
        return app, window, downloads

    def assert_one_dialog(self):
        """One save dialog shows, and goes on being the only one."""
        for _ in range(5):
            self.assertEqual(len(self.save_dialogs()), 1)

    def test_a_download_that_starts_while_a_dialog_is_open_is_asked_next(self):
        app, window, downloads = self.start_two_downloads()
        self.assert_one_dialog()
        self.answer_dialog(app, "Escape")
        # The second one's dialog comes once the first has gone.
        self.answer_dialog(app, "Return")
        saved = os.path.join(downloads, "evil.sh")
        harness.wait_for(lambda: harness.read_text(saved) == "echo owned\n", f"{saved} to be written",
                         details=app.tail)
        self.assertEqual(self.written("evil.sh"), [saved])
        self.assertEqual(self.save_dialogs(), [])
        self.assertTrue(app.alive())

    def test_the_tray_menu_works_beside_a_dialog_and_quitting_cancels_both(self):
        app, window, downloads = self.start_two_downloads()
        server = app.server_pid()
        self.pick("关闭窗口时最小化到托盘")
        self.wait_for_prefs('{\n  "close_to_tray": false\n}')
        self.pick("打开面板")
        self.assertEqual(self.wait_for_window(), window)
        self.assert_one_dialog()

        self.pick(QUIT)
        self.assert_exits(app, 0, stopped=[server], timeout=PROMPTLY)
        self.assertEqual(self.written("evil.sh"), [])
        self.assertEqual(os.listdir(downloads), [])

    def test_a_signal_with_a_dialog_open_cancels_it_and_ends_in_order(self):
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal.Signals(number).name):
                self.remove_downloads_dir()
                app, window, downloads = self.start_two_downloads()
                server = app.server_pid()
                app.process.send_signal(number)
                self.assert_exits(app, 0, stopped=[server], timeout=PROMPTLY)
                self.assertEqual(self.written("evil.sh"), [])
                self.assertEqual(os.listdir(downloads), [])

    def test_a_dialog_destroyed_by_another_program_cancels_its_download_and_the_next_is_asked(self):
        app, window, downloads = self.start_two_downloads()
        server = app.server_pid()
        first = self.save_dialogs()
        x11.destroy_window(self.desktop.display, first[0])
        # Whether another program's destroying a dialog of the shell ends the
        # shell is for the handling of the display to decide; either way its
        # download is cancelled and no widget is used once it is gone, and
        # while the shell goes on the next download's dialog comes.
        harness.wait_for(lambda: not app.alive() or [d for d in self.save_dialogs() if d not in first],
                         "the next save dialog, or the end", details=app.tail)
        if app.alive():
            self.answer_dialog(app, "Escape")
            self.assertTrue(app.alive())
            app.process.terminate()
        self.assert_exits(app, 0, stopped=[server], timeout=PROMPTLY)
        # GTK's own handling of a window destroyed under it complains too;
        # what the shell does with the dialog must not.
        self.assertEqual([line for line in app.lines() if "gtk_dialog_" in line or "gtk_file_chooser_" in line],
                         [], app.tail())
        self.assertEqual(self.written("evil.sh"), [])
        self.assertEqual(os.listdir(downloads), [])

    def remove_downloads_dir(self):
        """The empty download folder of an earlier start, which the next makes anew."""
        path = os.path.join(self.home, "Downloads")
        if os.path.isdir(path):
            os.rmdir(path)


class PrintDialogTest(harness.AppTestCase):
    def test_every_orderly_exit_cancels_an_open_print_dialog(self):
        self.write_config()
        for how in ("menu", signal.SIGTERM, signal.SIGHUP):
            with self.subTest(str(how)):
                app, window = start_dashboard(self, PRINT_ON_CLICK)
                try:
                    server = app.server_pid()
                    click_in(self, window)
                    harness.wait_for(lambda: print_dialogs(self), "the print dialog", details=app.tail)
                    if how == "menu":
                        self.pick(QUIT)
                    else:
                        app.process.send_signal(how)
                    self.assert_exits(app, 0, stopped=[server], timeout=PROMPTLY)
                finally:
                    end_at_once(self, app)


def end_at_once(test, app):
    """Kills what is left of a start that failed its case, so that the next
    one starts afresh."""
    if app.alive():
        app.process.kill()
        app.process.wait()
    harness.adopted(test.processes.pids(), kill=True)


class BusyPageTest(harness.AppTestCase):
    def test_a_page_that_never_yields_ends_with_the_application(self):
        # Its web process runs the page's script and nothing else from then on.
        app, window = start_dashboard(self, "setTimeout(() => { while (true) {} }, 300);")
        web = web_process(app)
        server = app.server_pid()
        time.sleep(1)
        app.process.terminate()
        self.assertEqual(app.process.wait(PROMPTLY), 0, app.tail())
        self.assertIsNone(harness.process_state(server))
        harness.wait_for(lambda: not harness.running(web), "the web process to end", timeout=2)


class PopupMenuTest(harness.AppTestCase):
    def test_a_signal_with_the_tray_menu_open_closes_it_and_ends_in_order(self):
        self.write_config()
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal.Signals(number).name):
                app = self.start_app()
                self.wait_for_window()
                server = app.server_pid()
                self.open_menu()
                app.process.send_signal(number)
                self.assert_exits(app, 0, stopped=[server], timeout=PROMPTLY)


class LostWindowTest(harness.AppTestCase):
    def test_a_window_destroyed_by_another_program_ends_the_application_in_order(self):
        self.write_config()
        app = self.start_app()
        window = self.wait_for_window()
        server = app.server_pid()
        app.wait_for_line("[drovek-server] GET / 200")

        x11.destroy_window(self.desktop.display, window)
        self.assert_exits(app, 0, stopped=[server], timeout=PROMPTLY)
        self.assertIn("[drovek-server-app] 窗口已被其他程序销毁,正在退出", app.lines())



class ToolkitWindowLossTest(harness.AppTestCase):
    """Another program destroys a window of the toolkit's own: the shell goes
    on, with what it shows made again, and no widget is used after its end."""

    def start(self):
        self.write_config()
        app = self.start_app()
        window = self.wait_for_window()
        return app, window, app.server_pid()

    def destroy(self, window):
        x11.destroy_window(self.desktop.display, window)

    def hide_and_show(self, app, window):
        """Closes the window to the tray and opens it again from the menu."""
        self.request_close(window)

        def hidden():
            geometry = self.desktop.geometry(window)
            self.assertIsNotNone(geometry, f"the window is gone;{app.tail()}")
            return not geometry.mapped

        harness.wait_for(hidden, "the window to hide")
        self.pick("打开面板")
        self.assertEqual(self.wait_for_window(), window)

    def assert_ends_in_order_after_all(self, app, server, quit=None):
        (quit or (lambda: self.pick(QUIT)))()
        self.assert_exits(app, 0, stopped=[server])
        faults = [line for line in app.lines()
                  if "CRITICAL" in line or "X Window System error" in line or "窗口已被其他程序销毁" in line]
        self.assertEqual(faults, [], app.tail())

    def test_the_tray_icon_is_made_again_and_an_open_tray_menu_closed(self):
        app, window, server = self.start()
        lost = harness.wait_for(lambda: self.desktop.tray_icon_window(harness.WM_CLASS), "the tray icon")
        self.destroy(lost)
        harness.wait_for(lambda: self.desktop.tray_icon_window(harness.WM_CLASS) not in (None, lost),
                         "a new tray icon", details=app.tail)

        self.open_menu()
        self.destroy(self.desktop.popup_menu_window(harness.WM_CLASS))
        self._wait_for_menu_closed()
        # The new icon and the menu work.
        self.hide_and_show(app, window)
        self.assert_ends_in_order_after_all(app, server)

    def test_the_tray_items_pop_up_menu_and_its_anchor_are_closed(self):
        _, app, item = self.start_with_item()
        self.wait_for_window()
        server = app.server_pid()
        item.activate("ContextMenu", 1800, 40)
        menu = harness.wait_for(lambda: self.desktop.popup_menu_window(harness.WM_CLASS), "the menu",
                                details=app.tail)
        # The pixel-sized window the menu hangs from, then the menu.
        anchors = [n.id for n in self.desktop.tree() if n.parent is None and n.instance == harness.WM_CLASS
                   and n.geometry.width == 1 and n.geometry.height == 1]
        self.assertEqual(len(anchors), 1)
        self.destroy(anchors[0])
        self.destroy(menu)
        self._wait_for_menu_closed()
        item.activate("ContextMenu", 1800, 40)
        harness.wait_for(lambda: self.desktop.popup_menu(harness.WM_CLASS), "the menu again", details=app.tail)
        self.close_menu()
        self.assert_ends_in_order_after_all(app, server, quit=lambda: item.click(QUIT_ITEM))

    def test_the_hidden_client_leader_is_not_missed(self):
        app, window, server = self.start()
        self.destroy(self.desktop.client_leader(window))
        self.hide_and_show(app, window)
        self.assert_ends_in_order_after_all(app, server)


if __name__ == "__main__":
    unittest.main()
