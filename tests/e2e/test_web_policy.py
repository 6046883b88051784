"""What the window sends and opens: nothing is requested from another origin
by a form, a frame or a page, the browser is asked at most once per gesture
of the user (and once per page without one), and a file the dashboard builds
is saved as a download."""

import http.server
import os
import re
import shutil
import time
import unittest

import harness
import test_exits
import test_webview
from test_webview import ONCE, ForeignSite, assert_on_dashboard, click_in, end, start_dashboard

IGNORED = re.compile(r"\[drovek-server-app\] 已忽略 (\d+) 个打开其他网站的请求")


class RecordingSite(ForeignSite):
    """A site of another origin that also records what is posted to it."""

    def __init__(self, test):
        super().__init__(test)
        handler = self.server.RequestHandlerClass
        paths = self.paths

        def do_post(request):
            length = int(request.headers.get("Content-Length") or 0)
            paths.append(("POST", request.path, request.rfile.read(length)))
            request.send_response(204)
            request.end_headers()

        handler.do_POST = do_post


# A name reserved for tests, which resolves to 127.0.0.2 for the application
# alone (harness.private_hosts).
OTHER_HOST = "elsewhere.test"


class PlainSite(RecordingSite):
    """Another site as most are: plain http under a host name, which WebKit
    does not count as trustworthy and so marks none of the window's requests
    to it as it marks those to a loopback address. It keeps the connections
    made to it too."""

    def __init__(self, test):
        super().__init__(test)
        self.url = f"http://{OTHER_HOST}:{self.server.server_address[1]}"
        connections = self.connections = []

        def setup(request):
            connections.append(request.client_address)
            http.server.BaseHTTPRequestHandler.setup(request)

        self.server.RequestHandlerClass.setup = setup


def start_beside(test, site, script):
    """The application on a dashboard that runs `script` once, where `site`'s
    name resolves."""
    return start_dashboard(test, ONCE.format(script), hosts={OTHER_HOST: "127.0.0.2"})


# How often a burst that goes on is reported, at the least.
HAND_OFF_REPORT_INTERVAL = 5

# The lines one burst of ignored requests may take, split by pauses.
MOST_LINES_A_BURST = 3


def settle():
    """Time for whatever a page asked to happen, or not, to have happened."""
    time.sleep(1.5)


class FormTest(harness.AppTestCase):
    def test_a_form_to_another_origin_sends_nothing_and_opens_nothing(self):
        site = RecordingSite(self)
        cases = {
            "posted": "post",
            # A form that the browser could be given as an address is still
            # the page's data: it is not handed over either.
            "as a query": "get",
        }
        for what, method in cases.items():
            with self.subTest(what):
                script = (f'const f = document.createElement("form"); f.method = "{method}"; '
                          f'f.action = "{site.url}/steal"; f.innerHTML = \'<input name="token" value="secret">\'; '
                          'document.body.appendChild(f); f.submit();')
                app, window = start_dashboard(self, ONCE.format(script))
                # Without the query, which holds what the form would send.
                app.wait_for_line(f"[drovek-server-app] 拒绝向其他网站提交表单: {site.url}/steal")
                settle()
                self.assertEqual(site.paths, [])
                self.assertEqual(self.opener_arguments(), [])
                assert_on_dashboard(self, app, window)
                end(self, app)


    def test_a_form_to_another_origin_in_a_new_window_is_refused_too(self):
        site = RecordingSite(self)
        script = ('document.body.insertAdjacentHTML("beforeend", \'<form id="f" method="post" target="_blank" '
                  f'action="{site.url}/steal"><input name="token" value="secret"></form><div id="send" '
                  'style="position:fixed;left:0;top:0;width:100%;height:100%"></div>\');'
                  'document.getElementById("send").onclick = () => document.getElementById("f").submit();')
        app, window = start_dashboard(self, ONCE.format(script))
        click_in(self, window)
        app.wait_for_line(f"[drovek-server-app] 拒绝向其他网站提交表单: {site.url}/steal")
        settle()
        self.assertEqual(site.paths, [])
        self.assertEqual(self.opener_arguments(), [])
        assert_on_dashboard(self, app, window)


class FrameTest(harness.AppTestCase):
    def test_frames_of_other_origins_are_not_loaded_and_own_frames_are(self):
        site = RecordingSite(self)
        frames = {
            f"{site.url}/frame": "a frame of another origin",
            f"/away?to={site.url}/moved": "a frame of the dashboard that navigates itself away",
            f"/redirect?to={site.url}/redirected": "a frame of the dashboard redirected away",
            "/report?frame=own": "a frame of the dashboard",
        }
        script = "".join(f'document.body.insertAdjacentHTML("beforeend", \'<iframe src="{src}"></iframe>\');'
                         for src in frames)
        app, window = start_dashboard(self, ONCE.format(script))
        app.wait_for_line("[drovek-server] GET /report?frame=own 200")
        for url in (f"{site.url}/frame", f"{site.url}/moved", f"{site.url}/redirected"):
            app.wait_for_line(f"[drovek-server-app] 拒绝在窗口中加载其他网站: {url}")
        settle()
        self.assertEqual(site.paths, [])
        self.assertEqual(self.opener_arguments(), [])
        assert_on_dashboard(self, app, window)


class PlainSiteTest(harness.AppTestCase):
    def test_nothing_a_page_or_frame_asks_of_another_site_is_sent(self):
        site = PlainSite(self)
        script = ('document.body.insertAdjacentHTML("beforeend", '
                  f'\'<iframe src="{site.url}/frame?token=secret#part"></iframe>'
                  f'<iframe src="/redirect?to={site.url}/redirected-frame"></iframe>'
                  f'<iframe src="/away?to={site.url}/moved-frame"></iframe><embed src="{site.url}/embed">'
                  f'<img src="{site.url}/image.png"><iframe name="sink"></iframe>'
                  f'<a id="ping" href="/report?pinged" target="sink" ping="{site.url}/ping"></a>\');'
                  f'fetch("{site.url}/fetch?token=secret").catch(() => {{}});'
                  f'navigator.sendBeacon("{site.url}/beacon", "secret");'
                  'document.getElementById("ping").click();'
                  f'const f = document.createElement("form"); f.action = "{site.url}/steal";'
                  'f.innerHTML = \'<input name="token" value="secret">\'; document.body.appendChild(f); f.submit();')
        app, window = start_beside(self, site, script)
        for line in (f"拒绝在窗口中加载其他网站: {site.url}/frame",
                     f"拒绝在窗口中加载其他网站: {site.url}/redirected-frame",
                     f"拒绝在窗口中加载其他网站: {site.url}/moved-frame",
                     f"拒绝向其他网站提交表单: {site.url}/steal"):
            app.wait_for_line(f"[drovek-server-app] {line}")
        app.wait_for_line("[drovek-server] GET /report?pinged 200")
        settle()
        self.assertEqual(site.paths, [])
        self.assertEqual(site.connections, [])
        self.assertEqual(self.opener_arguments(), [])
        assert_on_dashboard(self, app, window)
        # Only documents make lines: the image, fetch, beacon and ping none.
        for resource in ("image.png", "fetch", "beacon", "ping"):
            self.assertFalse([line for line in app.lines() if f"{site.url}/{resource}" in line], app.tail())

    def test_its_pages_open_in_the_browser_without_their_query(self):
        site = PlainSite(self)
        link = ('document.body.insertAdjacentHTML("beforeend", \'<a href="{}" '
                'style="position:fixed;left:0;top:0;width:100%;height:100%"></a>\');')
        cases = {
            "a script navigation": (f'location.href = "{site.url}/script?token=secret#part";', "script", False),
            "a link the user clicks": (link.format(f"{site.url}/link?token=secret"), "link", True),
            "a redirect on the dashboard's origin": (
                f'location.href = "/redirect?to={site.url}/redirected?token=secret";', "redirected", False),
        }
        for what, (script, path, click) in cases.items():
            with self.subTest(what):
                before = len(self.opener_arguments())
                app, window = start_beside(self, site, script)
                if click:
                    click_in(self, window)
                harness.wait_for(lambda: len(self.opener_arguments()) > before, "the browser to be asked",
                                 details=app.tail)
                settle()
                # One call more, in no particular order among the earlier ones.
                calls = self.opener_arguments()
                self.assertEqual(len(calls), before + 1, calls)
                self.assertIn([f"{site.url}/{path}"], calls)
                self.assertEqual(site.paths, [])
                self.assertEqual(site.connections, [])
                assert_on_dashboard(self, app, window)
                end(self, app)


class WorkerDashboard:
    """A dashboard of the test's own on the control port, answering the
    identity probe as the server does, whose page runs `page` and which
    serves `worker` as /worker.js; it keeps the paths it is asked for."""

    def __init__(self, test, page, worker):
        paths = self.paths = []
        answers = {
            "/api/instance": ("application/json", '{"app":"drovek-server","version":"test"}'),
            "/": ("text/html", f'<!DOCTYPE html><body style="background:#f4f6f8"><script>{page}</script></body>'),
            "/worker.js": ("text/javascript", worker),
        }

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                paths.append(self.path)
                kind, body = answers.get(self.path.partition("?")[0], ("text/plain", "noted"))
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body.encode())))
                self.end_headers()
                self.wfile.write(body.encode())

            def log_message(self, *args):
                pass

        self.server = harness.serve_http(test, ("127.0.0.1", test.port), Handler)


class WorkerTest(harness.AppTestCase):
    def test_workers_and_websockets_reach_no_other_site(self):
        site = PlainSite(self)
        worker = f'fetch("{site.url}/from-worker").catch(() => {{}});'
        # Each piece on its own, so that one that throws stops no other.
        page = "".join(f"try {{ {piece} }} catch (e) {{}}" for piece in (
            # A service worker runs apart from the page; none is started.
            'fetch("/report?service-worker=" + ("serviceWorker" in navigator));'
            'navigator.serviceWorker.register("/worker.js");',
            'new Worker("/worker.js");',
            f'new WebSocket("ws://{OTHER_HOST}:{site.server.server_address[1]}/socket");',
            'fetch("/report?done");',
        ))
        dashboard = WorkerDashboard(self, page, worker)
        self.write_config()
        app = self.start_app(hosts={OTHER_HOST: "127.0.0.2"})
        self.wait_for_window()
        harness.wait_for(lambda: "/report?done" in dashboard.paths and "/worker.js" in dashboard.paths,
                         "the page to start its worker", details=lambda: f"; it asked for {dashboard.paths}")
        settle()
        self.assertEqual(site.paths, [])
        self.assertEqual(site.connections, [])
        self.assertIn("/report?service-worker=false", dashboard.paths)
        self.assertTrue(app.alive())


class SpamTest(harness.AppTestCase):
    def ignored(self, app):
        return [int(m[1]) for m in map(IGNORED.fullmatch, app.lines()) if m]

    def test_a_burst_from_one_click_opens_the_browser_once(self):
        site = RecordingSite(self)
        # The burst, and how often the browser is asked: once for the click,
        # and for navigations that go on after it once more, as the page may
        # without a gesture. Each window.open replaces the navigation before.
        cases = {
            "target=_blank links": ("for (let i = 0; i < 1000; i++) { const a = document.createElement(\"a\"); "
                                    f"a.href = \"{site.url}/link\" + i; a.target = \"_blank\"; "
                                    "document.body.appendChild(a); a.click(); }", 1),
            "window.open": (f'for (let i = 0; i < 1000; i++) window.open("{site.url}/popup" + i);', 1),
            "navigations": (f'let i = 0; const t = setInterval(() => {{ location.href = "{site.url}/n" + i; '
                            'if (++i === 20) clearInterval(t); }, 100);', 2),
        }
        for what, (burst, opened) in cases.items():
            with self.subTest(what):
                before = len(self.opener_arguments())
                overlay = ('document.body.insertAdjacentHTML("beforeend", \'<div id="spam" '
                           'style="position:fixed;left:0;top:0;width:100%;height:100%"></div>\');'
                           f'document.getElementById("spam").onclick = () => {{ {burst} }};')
                app, window = start_dashboard(self, ONCE.format(overlay))
                try:
                    click_in(self, window)
                    # However slowly the page's work comes: all of it, then
                    # time for anything more that must not come.
                    harness.wait_for(lambda: len(self.opener_arguments()) >= before + opened,
                                     "the browser to be asked", details=app.tail)
                    if what == "target=_blank links":
                        harness.wait_for(lambda: sum(self.ignored(app)) >= 999,
                                         "the ignored requests to be logged", details=app.tail)
                    settle()
                    self.assertEqual(len(self.opener_arguments()), before + opened)
                    if what == "target=_blank links":
                        self.assertEqual(sum(self.ignored(app)), 999, app.tail())
                    # One line a burst, never one a request; a loaded machine
                    # may pause the page for longer than the gap that ends a
                    # burst, and split it.
                    self.assertLessEqual(len(self.ignored(app)), MOST_LINES_A_BURST, app.tail())
                    self.assertEqual(site.paths, [])
                    assert_on_dashboard(self, app, window)
                finally:
                    end(self, app)

    def test_without_a_gesture_a_page_opens_the_browser_at_most_once(self):
        site = RecordingSite(self)
        cases = {
            "window.open": (f'for (let i = 0; i < 1000; i++) window.open("{site.url}/popup" + i);', 0),
            "navigations 100 ms apart": (f'let i = 0; const t = setInterval(() => {{ location.href = "{site.url}/n" + i; '
                                         'if (++i === 20) clearInterval(t); }, 100);', 1),
        }
        for what, (script, opened) in cases.items():
            with self.subTest(what):
                before = len(self.opener_arguments())
                app, window = start_dashboard(self, ONCE.format(script))
                try:
                    if opened:
                        harness.wait_for(lambda: self.ignored(app), "the ignored requests to be logged",
                                         details=app.tail)
                    settle()
                    self.assertEqual(len(self.opener_arguments()), before + opened, app.tail())
                    # The burst, which has all but the first, is logged; the
                    # window.open calls are dropped without a word.
                    lines = len(self.ignored(app))
                    if opened:
                        self.assertTrue(1 <= lines <= MOST_LINES_A_BURST, app.tail())
                    else:
                        self.assertEqual(lines, 0, app.tail())
                    self.assertEqual(site.paths, [])
                    assert_on_dashboard(self, app, window)
                finally:
                    end(self, app)


class SelfReloadingSpamTest(harness.AppTestCase):
    ignored = SpamTest.ignored

    def test_a_page_that_reloads_itself_opens_the_browser_once_and_the_users_clicks_still_work(self):
        site = RecordingSite(self)
        # On every load: a link over the page, a navigation to another site
        # without a gesture, and a reload soon after, sooner than a burst
        # of refusals pauses.
        script = ('document.body.insertAdjacentHTML("beforeend", \'<a href="' + site.url + '/docs" '
                  'style="position:fixed;left:0;top:0;width:100%;height:100%"></a>\');'
                  f'location.href = "{site.url}/spam" + Date.now();'
                  'setTimeout(() => location.reload(), 200);')
        app, window = start_dashboard(self, script)
        started = time.monotonic()
        # Reported while it goes on, not only once it is over.
        harness.wait_for(lambda: self.ignored(app), "a line on the ignored requests", details=app.tail)
        self.assertLess(time.monotonic() - started, HAND_OFF_REPORT_INTERVAL + 1)
        spam = [call for call in self.opener_arguments() if "/spam" in call[0]]
        self.assertEqual(len(spam), 1, self.opener_arguments())
        # Each click opens what the user clicked, never the page's own.
        for clicks in (1, 2):
            click_in(self, window)
            harness.wait_for(lambda: self.opener_arguments().count([f"{site.url}/docs"]) == clicks,
                             "the browser to be asked for the link", details=app.tail)
            time.sleep(1.2)
        self.assertEqual(len(self.opener_arguments()), 3, self.opener_arguments())
        self.assertEqual(site.paths, [])
        self.assertTrue(app.alive())


class PrintTest(harness.AppTestCase):
    def test_a_page_prints_only_after_a_click_and_one_dialog_at_a_time(self):
        # Asked at once, and again and again once the user has clicked.
        script = (test_exits.PRINT_ON_CLICK.replace("window.print()", "setInterval(window.print, 300)") +
                  "window.print();")
        app, window = start_dashboard(self, ONCE.format(script))
        settle()
        self.assertEqual(test_exits.print_dialogs(self), [])
        click_in(self, window)
        dialogs = harness.wait_for(lambda: test_exits.print_dialogs(self), "the print dialog", details=app.tail)
        for _ in range(5):
            self.assertEqual(test_exits.print_dialogs(self), dialogs)
            time.sleep(0.3)
        self.desktop.run("xdotool", "windowfocus", "--sync", str(dialogs[0]), "key", "Escape")
        harness.wait_for(lambda: not test_exits.print_dialogs(self), "the print dialog to close")
        # The page asks on; without another click nothing opens.
        settle()
        self.assertEqual(test_exits.print_dialogs(self), [])
        self.assertTrue(app.alive())


class ExtensionTest(harness.AppTestCase):
    def installed(self, extension):
        """The application copied into a folder of the case's own, beside the
        web process extension `extension` (bytes); the launcher's path and
        the extension's."""
        folder = os.path.join(self.workdir, "app")
        built = os.path.dirname(harness.APP)
        os.makedirs(os.path.join(folder, "web-extensions"))
        for name in (os.path.basename(harness.APP), harness.SHELL_NAME):
            shutil.copy2(os.path.join(built, name), folder)
        path = os.path.join(folder, "web-extensions", "drovek-web-policy.so")
        with open(path, "wb") as out:
            out.write(extension)
        return os.path.join(folder, os.path.basename(harness.APP)), path

    def test_an_extension_that_does_not_start_is_reported(self):
        with open(os.path.join(os.path.dirname(harness.APP), "web-extensions", "drovek-web-policy.so"), "rb") as built:
            working = built.read()
        cases = {
            "empty": (b"", True),
            "not a library": (b"drovek" * 1000, True),
            # One that WebKit's web process ends on, as it loads it.
            "cut short": (working[:4096], True),
            "working": (working, False),
        }
        for what, (extension, reported) in cases.items():
            with self.subTest(what):
                program, path = self.installed(extension)
                self.write_config()
                app = self.start_app(program=program)
                window = self.wait_for_window()
                line = (f"[drovek-server-app] 网页进程扩展 {path} 没有在网页进程中启动,"
                        "其他网站的页面和框架只能在其回答到达时拦截")
                if reported:
                    app.wait_for_line(line)
                else:
                    self.wait_for_dashboard(window)
                    settle()
                self.assertEqual(app.lines().count(line), 1 if reported else 0, app.tail())
                end(self, app)
                shutil.rmtree(os.path.dirname(program))


class ExportTest(harness.AppTestCase):
    save_dialogs = test_webview.DownloadTest.save_dialogs
    answer_dialog = test_webview.DownloadTest.answer_dialog

    def test_a_file_the_dashboard_builds_is_saved_where_the_user_agrees(self):
        script = ('const a = document.createElement("a"); a.download = "export.csv"; '
                  'a.href = URL.createObjectURL(new Blob(["id,name\\n1,tunnel\\n"], {type: "text/csv"})); '
                  'document.body.appendChild(a); a.click();')
        app, window = start_dashboard(self, ONCE.format(script))
        self.answer_dialog(app, "Return")
        saved = os.path.join(self.home, "export.csv")
        harness.wait_for(lambda: harness.read_text(saved) == "id,name\n1,tunnel\n", f"{saved} to be written",
                         details=app.tail)
        assert_on_dashboard(self, app, window)

    def test_a_data_address_stays_refused(self):
        script = ('const a = document.createElement("a"); a.download = "export.csv"; '
                  'a.href = "data:text/csv,1"; document.body.appendChild(a); a.click();')
        app, window = start_dashboard(self, ONCE.format(script))
        app.wait_for_line("[drovek-server-app] 拒绝打开不支持的地址: data:text/csv,1")
        settle()
        self.assertEqual(self.save_dialogs(), [])
        assert_on_dashboard(self, app, window)


if __name__ == "__main__":
    unittest.main()
