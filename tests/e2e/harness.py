"""The harness of the end-to-end tests: the real drovek-server-app on a
desktop of its own (x11.py: Xvfb with trayer as the system-tray host, driven
with xdotool and read with xwininfo and screenshots) and a session bus of its
own (bus.py), against the stand-in server.

Each test case gets a fresh display, session bus, HOME, XDG_CONFIG_HOME,
XDG_RUNTIME_DIR, free control port and recording `xdg-open`; everything it
starts is killed when it ends, failed or not. The test process is a child
subreaper, so the processes that the application leaves behind (its server,
the web view's helpers) become its children: tearDown finds and kills them
too, and a test can tell a server the application reaped from one it left
behind.

The paths of the application and the stand-in come from DROVEK_E2E_APP and
DROVEK_E2E_STANDIN.
"""

import ctypes
import http.server
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import unittest
import urllib.request

import a11y
import sni
import x11
from bus import start_session_bus
from waiting import WAIT, wait_for
from x11 import SCREEN_HEIGHT, near

APP = os.environ.get("DROVEK_E2E_APP", "")
# What the program the user starts becomes when it is the session's first
# shell: the executable beside it of this name.
SHELL_NAME = "drovek-server-app-shell"
STANDIN = os.environ.get("DROVEK_E2E_STANDIN", "")

WINDOW_TITLE = "drovek server"
CONFIG_DIR_NAME = "dev.drovek.server-app"
# The X11 WM_CLASS of each of the application's windows, instance and class
# alike: the desktop entry's id.
WM_CLASS = "dev.drovek.server-app"
# The tray menu's entries, separators left out, in their order.
MENU = ("打开面板", "打开配置文件", "关闭窗口时最小化到托盘", "退出并关闭 drovek-server")

# The stand-in dashboard's colours: its banner and its page.
BANNER = (0x0B, 0x7A, 0x4B)
PAGE = (0xF4, 0xF6, 0xF8)

_PR_SET_CHILD_SUBREAPER = 36


def free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def listening(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
    except OSError:
        return False


def http_get(port, path):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}{path}", timeout=5) as answer:
        return answer.read().decode()


def process_state(pid):
    """(state letter, parent pid) of a process, or None when there is none."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
    except (FileNotFoundError, ProcessLookupError):
        return None
    return fields[0], int(fields[1])


def running(pid):
    state = process_state(pid)
    return state is not None and state[0] != "Z"


def children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            state = process_state(int(entry))
            if state is not None and state[1] == pid:
                found.append(int(entry))
    return found


def read_text(path):
    """The file's text, or None when there is no file."""
    try:
        with open(path, encoding="utf-8") as file:
            return file.read()
    except FileNotFoundError:
        return None


def executable(pid):
    try:
        return os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return None


class Processes:
    """The processes a test case started; stop_all kills them, newest first,
    with their process groups, and then whatever became the test's child."""

    def __init__(self):
        self._started = []

    def start(self, command, name, workdir, env=None, stderr=None, pass_fds=()):
        """Starts `command` in a session of its own, its output into files
        named after `name` in `workdir`, or standard error into `stderr`."""
        with open(os.path.join(workdir, f"{name}.out"), "wb") as out, \
                open(os.path.join(workdir, f"{name}.err"), "wb") as err:
            process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=out,
                                       stderr=err if stderr is None else stderr, pass_fds=pass_fds,
                                       start_new_session=True, cwd=workdir)
        self._started.append(process)
        return process

    def pids(self):
        return {p.pid for p in self._started}

    def stop_all(self):
        for process in reversed(self._started):
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            process.wait()
        self._started.clear()
        adopted(kill=True)


def adopted(own=(), kill=False):
    """Reaps the processes that became this one's children, except those it
    started itself (`own`); with `kill`, kills the running ones first. The
    pids of those that still run."""
    mine = os.getpid()
    while True:
        orphans = [pid for pid in children(mine) if pid not in own]
        still_running = [pid for pid in orphans if running(pid)]
        if still_running and kill:
            for pid in still_running:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        for pid in orphans:
            if kill or pid not in still_running:
                try:
                    os.waitpid(pid, 0)
                except ChildProcessError:
                    pass
        if not kill or not orphans:
            return still_running


class DrainedStream:
    """The read end of a pipe, read to its end by a thread of its own that
    counts the bytes and keeps only the last of them: a flood of output
    costs neither disk nor memory."""

    KEPT = 64 * 1024

    def __init__(self, read_end):
        self.size = 0
        self._kept = b""
        self._lock = threading.Lock()
        threading.Thread(target=self._drain, args=(read_end,), daemon=True).start()

    def _drain(self, read_end):
        with open(read_end, "rb", buffering=0) as stream:
            while chunk := stream.read(1024 * 1024):
                with self._lock:
                    self.size += len(chunk)
                    self._kept = (self._kept + chunk)[-self.KEPT:]

    def last_bytes(self):
        with self._lock:
            return self._kept


class App:
    """A running drovek-server-app and its captured standard error: a file,
    or a `DrainedStream` that keeps only its end."""

    def __init__(self, process, stderr_path, pidfile, drained=None):
        self.process = process
        self.stderr_path = stderr_path
        self.pidfile = pidfile
        self.drained = drained

    def stderr_size(self):
        return self.drained.size if self.drained else os.path.getsize(self.stderr_path)

    def log(self):
        if self.drained:
            return self.drained.last_bytes().decode(errors="replace")
        with open(self.stderr_path, "rb") as err:
            return err.read().decode(errors="replace")

    def lines(self):
        return self.log().splitlines()

    def tail(self, count=30):
        return "\n  ".join([""] + self.lines()[-count:])

    def wait_for_line(self, line, timeout=WAIT):
        wait_for(lambda: line in self.lines(), repr(line), timeout,
                 details=lambda: f"; standard error ends with:{self.tail()}")

    def alive(self):
        return self.process.poll() is None

    def server_pid(self, timeout=WAIT):
        """The pid of the stand-in the application launched, from its pidfile."""
        def read():
            text = read_text(self.pidfile)
            return int(text) if text and text.endswith("\n") else None

        return wait_for(read, "the launched stand-in's pid file", timeout,
                        details=lambda: f"; standard error ends with:{self.tail()}")

    def launched_server(self):
        return os.path.exists(self.pidfile)


def serve_http(test, address, handler):
    """Serves `handler` (an http.server handler class) on `address` from a
    thread of its own until `test` ends; the server."""
    server = http.server.ThreadingHTTPServer(address, handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    test.addCleanup(server.server_close)
    test.addCleanup(server.shutdown)
    return server


class Run:
    """A run of a program to its end: its status and what it wrote."""

    def __init__(self, completed):
        self.status = completed.returncode
        self.stdout = completed.stdout.decode(errors="replace")
        self.stderr = completed.stderr.decode(errors="replace")

    def __repr__(self):
        return f"status {self.status}, stdout {self.stdout!r}, stderr {self.stderr!r}"


class CommandTestCase(unittest.TestCase):
    """The application's options as a new user meets them: a fresh home and
    configuration directory, and no display, session bus or server."""

    def setUp(self):
        self.workdir = tempfile.mkdtemp(prefix="drovek e2e ")
        self.addCleanup(shutil.rmtree, self.workdir, ignore_errors=True)
        self.home = os.path.join(self.workdir, "home")
        self.config_home = os.path.join(self.workdir, "config")
        self.runtime_dir = os.path.join(self.workdir, "runtime")
        for path in (self.home, self.config_home, self.runtime_dir):
            os.makedirs(path, mode=0o700)
        self.pidfile = os.path.join(self.workdir, "standin.pid")

    def env(self, **extra):
        env = {
            "PATH": os.environ["PATH"],
            "HOME": self.home,
            "XDG_CONFIG_HOME": self.config_home,
            "XDG_RUNTIME_DIR": self.runtime_dir,
            "LANG": "C.UTF-8",
            # Were a server started after all, this file would tell.
            "DROVEK_SERVER_BIN": STANDIN,
            "DROVEK_STANDIN_PIDFILE": self.pidfile,
        }
        env.update(extra)
        return {k: v for k, v in env.items() if v is not None}

    def run_program(self, *args, program=None, **env):
        """Runs the built application (or `program`) with `args` to its end."""
        completed = subprocess.run([program or APP, *args], env=self.env(**env), cwd=self.workdir,
                                   stdin=subprocess.DEVNULL, capture_output=True, timeout=WAIT)
        return Run(completed)

    def files_written(self):
        """Every file and directory the runs left in the home and the
        configuration directory."""
        found = []
        for top in (self.home, self.config_home):
            for root, dirs, files in os.walk(top):
                found += [os.path.relpath(os.path.join(root, name), self.workdir) for name in dirs + files]
        return sorted(found)

    def assert_nothing_started(self):
        self.assertEqual(self.files_written(), [])
        self.assertFalse(os.path.exists(self.pidfile), "a server was started")


def private_hosts(workdir, hosts):
    """The command prefix that runs a command with `hosts` ({name: address})
    added to /etc/hosts for it and its children alone: a copy of the file,
    bind-mounted over it in a mount namespace of their own. Unprivileged,
    the namespace is owned by a user namespace that maps the user to root;
    the command keeps its pid."""
    path = os.path.join(workdir, "hosts")
    with open("/etc/hosts") as system, open(path, "w") as private:
        private.write(system.read() + "".join(f"\n{address} {name}" for name, address in hosts.items()) + "\n")
    owner = [] if os.geteuid() == 0 else ["--map-root-user"]
    return ["unshare", "--mount", *owner, "/bin/sh", "-c", 'mount --bind "$0" /etc/hosts && exec "$@"', path]


class AppTestCase(unittest.TestCase):
    """A fresh desktop, home and control port for each test case."""

    # trayer's options beyond the usual ones, for a class's every case.
    TRAY_OPTIONS = ()

    @classmethod
    def setUpClass(cls):
        if not (os.access(APP, os.X_OK) and os.access(STANDIN, os.X_OK)):
            raise RuntimeError("DROVEK_E2E_APP and DROVEK_E2E_STANDIN must name the built programs (ctest sets them)")
        libc = ctypes.CDLL(None, use_errno=True)
        if libc.prctl(_PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
            raise OSError(ctypes.get_errno(), "cannot become a child subreaper")

    def setUp(self):
        # A space in the path: the paths the application hands on must stay whole.
        self.workdir = tempfile.mkdtemp(prefix="drovek e2e ")
        self.addCleanup(shutil.rmtree, self.workdir, ignore_errors=True)
        self.processes = Processes()
        self.addCleanup(self.processes.stop_all)
        self.home = self._dir("home")
        self.config_home = self._dir("config")
        self.config_dir = os.path.join(self.config_home, CONFIG_DIR_NAME)
        self.runtime_dir = self._dir("runtime")
        os.chmod(self.runtime_dir, 0o700)
        self.opener_calls = self._dir("xdg-open calls")
        self.bin_dir = self._dir("bin")
        self._write_opener()
        self.port = free_port()
        self._runs = 0
        self.a11y_address = None
        # First, so that it is ended last, after everything on it.
        self.bus, self.bus_address = start_session_bus(self.processes, self.workdir, self.runtime_dir)
        self.desktop = x11.Desktop(self.processes, self.workdir, self.bus_address, self.TRAY_OPTIONS)

    def _dir(self, name):
        path = os.path.join(self.workdir, name)
        os.makedirs(path)
        return path

    def _write_opener(self):
        # Records each call as its arguments, each ended by a NUL, in a file
        # of its own that appears whole.
        calls = self.opener_calls.replace("'", "'\\''")
        script = os.path.join(self.bin_dir, "xdg-open")
        with open(script, "w") as out:
            out.write("#!/bin/sh\n"
                      f"call='{calls}'/$$\n"
                      "printf '%s\\0' \"$@\" > \"$call.part\" && mv \"$call.part\" \"$call\"\n")
        os.chmod(script, 0o755)

    def opener_arguments(self):
        """The argument lists of the calls of `xdg-open` so far."""
        calls = []
        for name in sorted(os.listdir(self.opener_calls)):
            if not name.endswith(".part"):
                with open(os.path.join(self.opener_calls, name), "rb") as call:
                    calls.append([os.fsdecode(a) for a in call.read().split(b"\0")[:-1]])
        return calls

    # Files.

    @property
    def config_path(self):
        return os.path.join(self.config_dir, "server.toml")

    @property
    def prefs_path(self):
        return os.path.join(self.config_dir, "prefs.json")

    def write_config(self, path=None, port=None):
        """A server.toml whose control_addr is 127.0.0.1 on the test's port."""
        path = path or self.config_path
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as out:
            out.write(f'control_addr = "127.0.0.1:{port or self.port}"\n')
        return path

    def write_prefs(self, close_to_tray):
        os.makedirs(self.config_dir, exist_ok=True)
        with open(self.prefs_path, "w") as out:
            json.dump({"close_to_tray": close_to_tray}, out)

    def wait_for_prefs(self, text):
        wait_for(lambda: read_text(self.prefs_path) == text, f"prefs.json to hold {text!r}",
                 details=lambda: f"; it holds {read_text(self.prefs_path)!r}")

    # Processes.

    def app_env(self, **extra):
        env = {
            "PATH": self.bin_dir + os.pathsep + os.environ["PATH"],
            "HOME": self.home,
            "XDG_CONFIG_HOME": self.config_home,
            "XDG_RUNTIME_DIR": self.runtime_dir,
            "DISPLAY": self.desktop.display,
            "LANG": "C.UTF-8",
            "DBUS_SESSION_BUS_ADDRESS": self.bus_address,
            "NO_AT_BRIDGE": "1",  # no accessibility bus to look for
            "DROVEK_SERVER_BIN": STANDIN,
        }
        if self.a11y_address:
            # The case's own accessibility bus, and no other.
            env.update(NO_AT_BRIDGE=None, AT_SPI_BUS_ADDRESS=self.a11y_address)
        env.update(extra)
        return {k: v for k, v in env.items() if v is not None}

    def start_app(self, streams="", stalled_stderr=False, drained_stderr=False, gate=None, program=None, args=(),
                  hosts=None, **env):
        """Starts the application: `program`, or the built one, with `args`. `streams`
        names the standard streams ("0", "1", "2") it starts with closed;
        the others are the null device and, for standard error, a file that
        App.log reads, with `stalled_stderr` a pipe that nobody reads, or
        with `drained_stderr` a pipe read as fast as it comes (App.drained).
        With `gate`, a path, its process waits for that file to exist before
        it becomes the application (same pid). `hosts`, {name: address},
        are host names that resolve for the application and the processes it
        starts, and for nobody else (private_hosts). Keyword arguments
        add to or (with None) remove from its environment."""
        # The case's own port, never the default one, which the cases that
        # run side by side would share.
        if "DROVEK_SERVER_CONFIG" not in env and not os.path.exists(self.config_path):
            self.write_config()
        stderr = None
        drained = None
        if stalled_stderr:
            read_end, stderr = os.pipe()
            self.addCleanup(os.close, read_end)
        elif drained_stderr:
            read_end, stderr = os.pipe()
            drained = DrainedStream(read_end)  # ends with the last writer
        self._runs += 1
        name = f"app-{self._runs}"
        pidfile = os.path.join(self.workdir, f"{name}-standin.pid")
        env.setdefault("DROVEK_STANDIN_PIDFILE", pidfile)
        program = program or APP
        command = [program, *args]
        if streams or gate:
            closing = " ".join(f"{fd}<&-" if fd == "0" else f"{fd}>&-" for fd in streams)
            waiting = 'while [ ! -e "$1" ]; do sleep 0.02; done; shift; ' if gate else ""
            command = (["/bin/sh", "-c", f'{waiting}exec "$0" "$@" {closing}', program] + ([gate] if gate else [])
                       + list(args))
        if hosts:
            command = private_hosts(self.workdir, hosts) + command
        try:
            process = self.processes.start(command, name=name, workdir=self.workdir, env=self.app_env(**env),
                                           stderr=stderr)
        finally:
            if stderr is not None:
                os.close(stderr)
        return App(process, os.path.join(self.workdir, f"{name}.err"), env["DROVEK_STANDIN_PIDFILE"], drained)

    def start_with_item(self):
        """The application beside a watcher of the case's own, once its tray
        item is registered: the watcher, the application and the item."""
        self.write_config()
        watcher = self.start_watcher()
        app = self.start_app()
        return watcher, app, watcher.wait_for_item(details=app.tail)

    def start_watcher(self, **modes):
        """A StatusNotifierWatcher and host on the case's bus, as a panel of
        today runs one (`modes`: those of sni.Watcher)."""
        watcher = sni.Watcher(self.bus_address, **modes).start()
        self.addCleanup(watcher.stop)
        return watcher

    def stop_display(self):
        os.kill(self.desktop.server.pid, signal.SIGKILL)

    def start_standin(self, config_path=None, **env):
        """A stand-in server of the test's own: its process and the path of
        its standard output, where it logs the requests it answers."""
        self._runs += 1
        name = f"standin-{self._runs}"
        process = self.processes.start([STANDIN, config_path or self.write_config()], name=name,
                                       workdir=self.workdir, env={"PATH": os.environ["PATH"], **env})
        wait_for(lambda: listening(self.port) or process.poll() is not None, "the stand-in to listen")
        self.assertIsNone(process.poll(), "the stand-in ended")
        return process, os.path.join(self.workdir, f"{name}.out")

    def assert_exits(self, app, status=0, stopped=(), timeout=WAIT):
        """The application ends with `status` (None: any) within `timeout`,
        having killed and reaped the processes `stopped`, and nothing it
        started outlives it."""
        try:
            ended = app.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.fail(f"the application still runs after {timeout:g} s;{app.tail()}")
        if status is not None:
            self.assertEqual(ended, status, app.tail())
        for pid in stopped:
            # Running: not killed; a zombie, now the test's: not reaped.
            self.assertIsNone(process_state(pid), f"process {pid} outlived the application")
        own = self.processes.pids()
        wait_for(lambda: not adopted(own), "the processes the application started to end",
                 details=lambda: "; still running: " + ", ".join(f"{p} {executable(p)}" for p in adopted(own)))

    # The window.

    def start_a11y(self):
        """An accessibility bus for the case, which the applications started
        from now on publish their windows on: its reader."""
        self.a11y_address = a11y.start_a11y_bus(self.processes, self.workdir, self.runtime_dir,
                                                self.desktop.display)
        reader = a11y.Reader(self.a11y_address)
        self.addCleanup(reader.close)
        return reader

    def wait_for_page(self, reader, heading, app, timeout=WAIT):
        """The texts of the page in the window, as (tag, text), once its
        heading is `heading`."""
        def shown():
            texts = reader.page_texts()
            return texts if texts and texts[0] == ("h1", heading) else None

        return wait_for(shown, f"a page headed {heading!r}", timeout,
                        details=lambda: f"; the window shows {reader.page_texts()!r};{app.tail()}")

    def wait_for_window(self, timeout=WAIT):
        """The id of the one window titled "drovek server", once it is on the screen."""
        def shown():
            windows = self.desktop.windows_named(WINDOW_TITLE)
            if len(windows) == 1:
                geometry = self.desktop.geometry(windows[0])
                if geometry is not None and geometry.mapped:
                    return windows[0]
            self.assertLessEqual(len(windows), 1, "more than one window")
            return None

        return wait_for(shown, f"the window {WINDOW_TITLE!r}", timeout)

    def request_close(self, window):
        x11.request_close(self.desktop.display, window)

    def wait_for_dashboard(self, window):
        """A screenshot once the window shows the stand-in's dashboard: its
        green banner at the top, its grey page below."""
        geometry = self.desktop.geometry(window)

        def painted():
            shot = self.desktop.screenshot()
            top = (geometry.x + 8, geometry.y + 8)
            bottom = (geometry.x + 8, geometry.y + geometry.height - 8)
            return shot if near(shot.pixel(*top), BANNER) and near(shot.pixel(*bottom), PAGE) else None

        return wait_for(painted, "the dashboard to be painted")

    # The tray.

    def tray_icon(self, timeout=WAIT):
        return wait_for(lambda: self.desktop.tray_icon(WM_CLASS), "the tray icon", timeout)

    def click_tray(self, button):
        self.desktop.click(*self.tray_icon().centre, button)

    def open_menu(self):
        """Opens the tray menu with a right click; its geometry. The pointer
        then leaves it, so that no entry is highlighted."""
        self.click_tray(3)
        menu = wait_for(lambda: self.desktop.popup_menu(WM_CLASS), "the tray menu")
        self.desktop.run("xdotool", "mousemove", "0", str(SCREEN_HEIGHT - 1))
        return menu

    def pick(self, entry):
        """Picks a tray menu entry by its label, with the keyboard: Home
        selects the first entry whatever the pointer is over."""
        self.open_menu()
        self.desktop.run("xdotool", "key", "Home", *["Down"] * MENU.index(entry), "Return")
        self._wait_for_menu_closed()

    def close_menu(self):
        self.desktop.run("xdotool", "key", "Escape")
        self._wait_for_menu_closed()

    def _wait_for_menu_closed(self):
        wait_for(lambda: self.desktop.popup_menu(WM_CLASS) is None, "the tray menu to close")

    def check_mark_shown(self, menu):
        """Whether the open menu's check item shows its mark: something drawn
        inside the check box in the menu's left margin."""
        shot = self._settled_screenshot(menu)
        drawn = [(x, y) for x in range(menu.x + 3, menu.x + 27) for y in range(menu.y + 3, menu.y + menu.height - 3)
                 if shot.dark(x, y)]
        self.assertTrue(drawn, "a check box in the menu's margin")
        left, right = min(x for x, _ in drawn), max(x for x, _ in drawn)
        top, bottom = min(y for _, y in drawn), max(y for _, y in drawn)
        return any(shot.dark(x, y) for x in range(left + 3, right - 2) for y in range(top + 3, bottom - 2))

    def _settled_screenshot(self, area):
        """A screenshot once `area` looks the same in two in a row: a menu
        just opened may still be painting, or still show the entry that was
        under the pointer highlighted."""
        last = None

        def settled():
            nonlocal last
            shot = self.desktop.screenshot()
            pixels, last = last, shot.region(area)
            return shot if pixels == last else None

        return wait_for(settled, "the menu to be painted")
