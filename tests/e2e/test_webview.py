"""The web view keeps to the dashboard: addresses of other origins go to the
browser, other schemes are refused, and a download is saved only where the
user picks."""

import http.server
import os
import subprocess
import unittest

import harness
import x11

SAVE_DIALOG_TITLE = "保存下载的文件"
# Runs once per tab, not again when the window comes back to the dashboard.
ONCE = "if (!sessionStorage.done) {{ sessionStorage.done = 1; {} }}"
# A link over the whole page, for a real click: WebKit lets only a user's
# gesture open a new window.
OVERLAY = ('document.body.insertAdjacentHTML("beforeend", \'<a id="away" href="{}" target="_blank" '
           'style="position:fixed;left:0;top:0;width:100%;height:100%"></a>\');')
POPUP = ('document.body.insertAdjacentHTML("beforeend", \'<div id="away" onclick="window.open(&quot;{}&quot;)" '
         'style="position:fixed;left:0;top:0;width:100%;height:100%"></div>\');')


class ForeignSite:
    """An HTTP server on 127.0.0.2, another origin than the dashboard's, with
    a red page; it keeps the paths it was asked for."""

    def __init__(self, test):
        paths = self.paths = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                paths.append(self.path)
                body = b"<!DOCTYPE html><body style='background:#ff0000'>elsewhere</body>"
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = harness.serve_http(test, ("127.0.0.2", 0), Handler)
        self.url = f"http://127.0.0.2:{self.server.server_address[1]}"


def unused_foreign_url():
    with harness.socket.socket() as sock:
        sock.bind(("127.0.0.2", 0))
        return f"http://127.0.0.2:{sock.getsockname()[1]}"


def start_dashboard(test, script, painted=True, **env):
    """The application on a dashboard that runs `script`: the application and
    its window, once the dashboard is painted (or, without `painted`, served)."""
    test.write_config()
    app = test.start_app(DROVEK_STANDIN_PAGE_SCRIPT=script, **env)
    window = test.wait_for_window()
    if painted:
        test.wait_for_dashboard(window)
    else:
        app.wait_for_line("[drovek-server] GET / 200")
    return app, window


def click_in(test, window):
    geometry = test.desktop.geometry(window)
    test.desktop.click(geometry.x + 600, geometry.y + 500, 1)


def assert_on_dashboard(test, app, window, loads=1):
    """The window still shows the dashboard, loaded `loads` times."""
    test.wait_for_dashboard(window)
    test.assertEqual(app.lines().count("[drovek-server] GET / 200"), loads, app.tail())
    test.assertEqual(test.desktop.windows_named(harness.WINDOW_TITLE), [window])
    test.assertTrue(app.alive())


def end(test, app):
    """Quits the application as a logout would, so that it stops its server
    and the next start launches a new one."""
    server = app.server_pid()
    app.process.terminate()
    test.assert_exits(app, 0, stopped=[server])


class ForeignOriginTest(harness.AppTestCase):
    def test_other_origins_open_in_the_browser_and_the_window_stays(self):
        site = ForeignSite(self)
        gone = unused_foreign_url()
        cases = {
            "a script navigation": (f'location.href = "{site.url}/script";', f"{site.url}/script", False),
            "a redirect on the dashboard's origin": (
                f'location.href = "/redirect?to={site.url}/redirected";', f"{site.url}/redirected", False),
            "a redirect to an address nobody answers": (
                f'location.href = "/redirect?to={gone}/nobody";', f"{gone}/nobody", False),
            "a link with target=_blank": (OVERLAY.format(f"{site.url}/blank"), f"{site.url}/blank", True),
            "window.open": (POPUP.format(f"{site.url}/popup"), f"{site.url}/popup", True),
        }
        for what, (script, url, click) in cases.items():
            with self.subTest(what):
                before = len(self.opener_arguments())
                app, window = start_dashboard(self, ONCE.format(script))
                if click:
                    click_in(self, window)
                harness.wait_for(lambda: len(self.opener_arguments()) > before, "the browser to be asked",
                                 details=app.tail)
                # One call more, in no particular order among the earlier ones.
                calls = self.opener_arguments()
                self.assertEqual(len(calls), before + 1, calls)
                self.assertIn([url], calls)
                # The browser fetches it; the window asked for nothing.
                self.assertEqual(site.paths, [])
                assert_on_dashboard(self, app, window)
                end(self, app)


class SchemeTest(harness.AppTestCase):
    def test_other_schemes_are_refused_with_one_line(self):
        cases = {
            "data:text/html,<p>data</p>": True,
            "custom-app:open": True,
            # WebKit refuses these itself before anything is asked: a local
            # file is never shown to a web page, and a javascript: address
            # runs in the page like any of its scripts.
            "file:///etc/passwd": False,
            "javascript:void(document.title='js')": False,
        }
        for url, logged in cases.items():
            with self.subTest(url):
                app, window = start_dashboard(self, ONCE.format(f'location.href = "{url}";'))
                line = f"[drovek-server-app] 拒绝打开不支持的地址: {url}"
                if logged:
                    app.wait_for_line(line)
                assert_on_dashboard(self, app, window)
                self.assertEqual(app.lines().count(line), 1 if logged else 0)
                self.assertEqual(self.opener_arguments(), [])
                end(self, app)

    def test_opening_the_panel_brings_the_window_back_to_the_dashboard(self):
        app, window = start_dashboard(self, ONCE.format('location.href = "about:blank";'), painted=False)
        harness.wait_for(lambda: not harness.near(self.desktop.screenshot().pixel(
            self.desktop.geometry(window).x + 8, self.desktop.geometry(window).y + 8), harness.BANNER),
            "the window to leave the dashboard")
        self.pick("打开面板")
        assert_on_dashboard(self, app, window, loads=2)


class DownloadTest(harness.AppTestCase):
    def downloads_dir(self):
        """A download folder, as the user's desktop names it."""
        path = os.path.join(self.home, "Downloads")
        os.makedirs(path)
        os.makedirs(self.config_home, exist_ok=True)
        with open(os.path.join(self.config_home, "user-dirs.dirs"), "w") as dirs:
            dirs.write('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
        return path

    def written(self, name):
        """The files of that name anywhere under the test's folders."""
        return [os.path.join(d, name) for d, _, files in os.walk(self.workdir) if name in files]

    def save_dialogs(self):
        """The save dialogs on the screen. Their title is Chinese, which
        xwininfo shows only in a UTF-8 locale."""
        listing = subprocess.run(["xwininfo", "-root", "-tree"], env={**self.desktop.env, "LANG": "C.UTF-8"},
                                 capture_output=True, text=True, timeout=30).stdout
        found = [int(m["id"], 16) for m in map(x11._TREE_LINE.match, listing.splitlines())
                 if m and m["name"] == SAVE_DIALOG_TITLE]
        return [w for w in found if (self.desktop.geometry(w) or x11.Geometry(0, 0, 0, 0)).mapped]

    def answer_dialog(self, app, key):
        """Waits for the one save dialog and answers it with `key`."""
        dialogs = harness.wait_for(self.save_dialogs, "the save dialog", details=app.tail)
        self.assertEqual(len(dialogs), 1)
        # Made after the window, it goes by the same name.
        self.assertEqual(self.desktop.run("xprop", "-id", str(dialogs[0]), "WM_CLASS").strip(),
                         f'WM_CLASS(STRING) = "{harness.WM_CLASS}", "{harness.WM_CLASS}"')
        self.desktop.run("xdotool", "windowfocus", "--sync", str(dialogs[0]), "key", key)
        # That dialog: the next download's may be there already.
        harness.wait_for(lambda: dialogs[0] not in self.save_dialogs(), "the save dialog to close")

    def test_cancelling_the_save_dialog_writes_nothing(self):
        downloads = self.downloads_dir()
        app, window = start_dashboard(self, ONCE.format('location.href = "/download";'),
                                           DROVEK_STANDIN_DOWNLOAD_NAME="evil.sh")
        self.answer_dialog(app, "Escape")
        app.wait_for_line("[drovek-server] GET /download 200")
        assert_on_dashboard(self, app, window)
        self.assertEqual(self.written("evil.sh"), [])
        self.assertEqual(os.listdir(downloads), [])

    def test_a_download_is_saved_where_the_user_agrees(self):
        # The home folder first, while there is no download folder.
        cases = {"in the home folder when there is none": False, "in the download folder": True}
        for what, with_downloads in cases.items():
            with self.subTest(what):
                folder = self.downloads_dir() if with_downloads else self.home
                app, window = start_dashboard(self, ONCE.format('location.href = "/download";'),
                                              DROVEK_STANDIN_DOWNLOAD_NAME="evil.sh")
                self.answer_dialog(app, "Return")
                saved = os.path.join(folder, "evil.sh")
                harness.wait_for(lambda: harness.read_text(saved) == "echo owned\n", f"{saved} to be written",
                                 details=app.tail)
                self.assertEqual(self.written("evil.sh"), [saved])
                assert_on_dashboard(self, app, window)
                end(self, app)
                os.remove(saved)

    def test_a_suggested_name_with_a_slash_is_refused_and_crashes_nothing(self):
        for name in ("../../x/evil.sh", "x%2Fevil.sh"):
            with self.subTest(name):
                downloads = self.downloads_dir() if not os.path.isdir(os.path.join(self.home, "Downloads")) \
                    else os.path.join(self.home, "Downloads")
                app, window = start_dashboard(self, ONCE.format('location.href = "/download";'),
                                              DROVEK_STANDIN_DOWNLOAD_NAME=name)
                line = (f"[drovek-server-app] 拒绝下载 http://127.0.0.1:{self.port}/download: "
                        '建议的文件名含有 "/"')
                app.wait_for_line(line)
                assert_on_dashboard(self, app, window)
                self.assertEqual(app.lines().count(line), 1)
                self.assertEqual(self.save_dialogs(), [])
                self.assertEqual(self.written("evil.sh") + self.written("x%2Fevil.sh"), [])
                self.assertEqual(os.listdir(downloads), [])
                # The web view's processes are all there: the next page loads.
                self.pick("打开面板")
                end(self, app)


if __name__ == "__main__":
    unittest.main()
