#!/usr/bin/env python3
"""Whole-process figures of drovek-server-app, each next to its floor.

Under Xvfb, with trayer as the tray host, the application and
drovek-bench-minimal (a tray icon and one web view of the same page with
WebKit's default settings, nothing else) are measured in turns, each run on a
display of its own and against a stand-in server that already listens, so
that each start-up figure is the same interval for both:

- from launch to the tray icon being embedded in trayer's panel, to the
  window being mapped, and to the dashboard being painted in it; and to the
  window being mapped from the moment the program knew it would open it (the
  application: the server's first answer to its identity probe; the floor:
  the start of its window's creation);
- the RSS of the whole tree (the program, its WebKit processes and the
  server), with the window open, once it is hidden by a close request, and
  after it has been hidden for --hidden-long seconds (10 minutes); and how
  much of it is anonymous memory (heap, stacks, JavaScript's), the rest
  being pages of the libraries and other files mapped;
- the CPU time of the tree and of its parts over an idle spell, open and
  hidden, and the context switches of the program's threads, of all of them
  and of its own (the unnamed ones: the toolkit's and WebKit's threads have
  names of their own).

Each figure is set beside two floors: the floor with WebKit's default
drawing, and the same floor with compositing off, as the application draws.

Usage: bench/whole_process.py [--build DIR] [--runs N] [--idle SECONDS]
                              [--hidden-long SECONDS] [--together]
"""

import argparse
import os
import re
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests/e2e"))
from x11 import _connect, _reply, request_close  # noqa: E402  the e2e tests' X client

APP_TITLE = "drovek server"
FLOOR_TITLE = "drovek bench minimal"
# The dashboard's banner colour, at a point of the window the banner covers.
BANNER = (0x0B, 0x7A, 0x4B)
BANNER_POINT = (8, 8)
START_TIMEOUT = 30.0
SETTLE = 3.0  # after the page was painted or the window hidden, before measuring
CLOCK_TICK_MS = 1000 / os.sysconf("SC_CLK_TCK")
KIB_PER_MIB = 1024
_GET_IMAGE = 73
_Z_PIXMAP = 2

class Failure(Exception):
    pass


class Lines:
    """The lines of a stream, each with the monotonic time it arrived at."""

    def __init__(self, stream):
        self._lines = []
        self._ended = False
        self._changed = threading.Condition()
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for raw in stream:
            line = (time.monotonic(), raw.decode(errors="replace").rstrip("\n"))
            with self._changed:
                self._lines.append(line)
                self._changed.notify_all()
        with self._changed:
            self._ended = True
            self._changed.notify_all()

    def wait_for(self, pattern, timeout=START_TIMEOUT):
        """The arrival time and the match of the first line that matches
        `pattern`."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                for at, line in self._lines:
                    if match := regex.search(line):
                        return at, match
                left = deadline - time.monotonic()
                if self._ended or left <= 0:
                    raise Failure(f"no line matching {pattern!r} came")
                self._changed.wait(left)


class Processes:
    """Starts each process in a group of its own and, on leaving, ends every
    group it started, the processes' own children (WebKit's, the stand-in)
    included, on every path."""

    def __init__(self):
        self._started = []

    def __enter__(self):
        return self

    def start(self, args, **options):
        process = subprocess.Popen(args, start_new_session=True, **options)
        self._started.append(process)
        return process

    def __exit__(self, *_):
        for process in reversed(self._started):
            stop_group(process)


def stat_fields(text):
    """The command name and the later fields of a /proc/<pid>/stat text."""
    name, _, rest = text[text.index("(") + 1:].rpartition(")")
    return name, rest.split()


def every_process():
    """(pid, command name, later stat fields) of every process now."""
    for stat in Path("/proc").glob("[0-9]*/stat"):
        try:
            text = stat.read_text()
        except OSError:
            continue  # gone meanwhile
        yield (int(stat.parent.name), *stat_fields(text))


def group_members(pgid):
    return [pid for pid, _, fields in every_process() if int(fields[2]) == pgid]


def stop_group(process, grace=5.0):
    """SIGTERM to the leader, then SIGKILL to what is left of its group once
    it has had `grace` s to end by itself (WebKit's processes leave shortly
    after their parent). While a member lives, the group's id is not handed
    out again, so the SIGKILL reaches this group only."""
    if process.poll() is None:
        process.terminate()
    deadline = time.monotonic() + grace
    while (process.poll() is None or group_members(process.pid)) and time.monotonic() < deadline:
        time.sleep(0.05)
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def x_tree(env):
    return subprocess.run(["xwininfo", "-root", "-tree"], env=env, check=True,
                          capture_output=True, text=True).stdout


def icon_embedded(tree):
    """Whether a window sits inside one of the sockets of trayer's panel."""
    panel_indent = child_indent = None
    for line in tree.splitlines():
        window = line.lstrip()
        if not window.startswith("0x"):
            continue
        indent = len(line) - len(window)
        if panel_indent is None:
            if '("panel" "trayer")' in window:
                panel_indent = indent
        elif indent <= panel_indent:
            return False
        elif child_indent is None:
            child_indent = indent
        elif indent > child_indent:
            return True
    return False


def mapped_window(title, env):
    """The id of the visible window named `title`, or None."""
    search = ["xdotool", "search", "--onlyvisible", "--name", f"^{re.escape(title)}$"]
    found = subprocess.run(search, env=env, capture_output=True, text=True).stdout.split()
    return int(found[0]) if found else None


def pixel(env, window, x, y):
    """The colour at (x, y) of `window` (Xvfb's 24-bit TrueColor), or None
    while the window is not viewable."""
    with _connect(env["DISPLAY"]) as sock:
        sock.sendall(struct.pack("<BBHIhhHHI", _GET_IMAGE, _Z_PIXMAP, 5, window, x, y, 1, 1,
                                 0xFFFFFFFF))
        try:
            blue, green, red = _reply(sock)[32:35]
        except OSError:
            return None
    return red, green, blue


def painted(env, window):
    colour = pixel(env, window, *BANNER_POINT)
    return colour is not None and all(abs(a - b) <= 8 for a, b in zip(colour, BANNER))


def watch_start(process, title, env):
    """When the tray icon was embedded, the window mapped and the dashboard
    painted, each seen at most one poll late; the window's id, and the time
    of the longest poll."""
    icon = mapped = shown = window = None
    started = time.monotonic()
    longest = 0.0
    while icon is None or shown is None:
        round_started = time.monotonic()
        if process.poll() is not None:
            raise Failure(f"{process.args[0]} ended with status {process.returncode}")
        if time.monotonic() - started > START_TIMEOUT:
            raise Failure(f"no tray icon or no painted window '{title}' in {START_TIMEOUT:.0f} s")
        if icon is None and icon_embedded(x_tree(env)):
            icon = time.monotonic()
        if window is None and (window := mapped_window(title, env)) is not None:
            mapped = time.monotonic()
        if window is not None and shown is None and painted(env, window):
            shown = time.monotonic()
        longest = max(longest, time.monotonic() - round_started)
    return icon, mapped, shown, window, longest


def hide(title, window, env):
    """Asks the window to close, as a window manager does for its close
    button, and waits until it is unmapped."""
    request_close(env["DISPLAY"], window)
    deadline = time.monotonic() + START_TIMEOUT
    while mapped_window(title, env) is not None:
        if time.monotonic() > deadline:
            raise Failure(f"window '{title}' still shown after a close request")
        time.sleep(0.05)


def start_display(processes):
    """Xvfb on a display it picks, with trayer's panel up: the environment
    for the programs to measure."""
    read_end, write_end = os.pipe()
    processes.start(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24",
                     "-nolisten", "tcp"], pass_fds=(write_end,), stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as numbers:
        number = numbers.readline().strip()
    if not number:
        raise Failure("Xvfb did not start")
    # Both programs get WebKit's defaults: a WEBKIT_DISABLE_COMPOSITING_MODE
    # of the caller's would make the floor the application's equal.
    env = {name: value for name, value in os.environ.items()
           if not name.startswith("DROVEK_") and name != "WEBKIT_DISABLE_COMPOSITING_MODE"}
    env["DISPLAY"] = ":" + number
    processes.start(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                     "--height", "32", "--transparent", "false"],
                    env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + START_TIMEOUT
    while '("panel" "trayer")' not in x_tree(env):
        if time.monotonic() > deadline:
            raise Failure("trayer's panel did not appear")
        time.sleep(0.05)
    return env


def private_dirs(env, home):
    """Configuration, cache and data in `home`: every run starts afresh."""
    for name in ("XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"):
        path = Path(home, name.lower())
        path.mkdir()
        env[name] = str(path)
    config = Path(home, "server.toml")
    config.write_text(f'control_addr = "127.0.0.1:{free_port()}"\n')
    return config


def memory_kib(pid, field="Rss"):
    """A field of /proc/<pid>/smaps_rollup (RSS unless told); 0 for a
    process gone meanwhile."""
    try:
        text = Path(f"/proc/{pid}/smaps_rollup").read_text()
    except OSError:
        return 0
    for line in text.splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    return 0


def cpu_ms(pid):
    try:
        _, fields = stat_fields(Path(f"/proc/{pid}/stat").read_text())
    except OSError:
        return 0
    return (int(fields[11]) + int(fields[12])) * CLOCK_TICK_MS


def thread_switches(pid):
    """The context switches (voluntary and involuntary) of each thread of
    `pid`."""
    threads = {}
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            lines = (task / "status").read_text().splitlines()
        except OSError:
            continue  # the thread ended meanwhile
        threads[int(task.name)] = sum(int(line.split()[1]) for line in lines
                                      if "ctxt_switches:" in line)
    return threads


def own_threads(pid):
    """The threads that the application's own code started: those whose
    stack holds its thread starter. Unnamed threads of libraries (one of
    JavaScriptCore's) are called after the program too, so names do not
    tell them apart."""
    trace = subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex", "thread apply all bt"],
                           capture_output=True, text=True, timeout=60).stdout
    own = set()
    for thread in re.split(r"\n(?=Thread \d+ )", trace):
        if lwp := re.match(r"Thread \d+ \(Thread 0x[0-9a-f]+ \(LWP (\d+)\)", thread):
            if "drovek::start_detached_thread" in thread:
                own.add(int(lwp.group(1)))
    return own


def descendants(pid):
    """(pid, command name) of every descendant of `pid`."""
    children = {}
    for child, name, fields in every_process():
        children.setdefault(int(fields[1]), []).append((child, name))
    found, queue = [], [pid]
    while queue:
        for child, name in children.get(queue.pop(), []):
            queue.append(child)
            found.append((child, name))
    return found


def sample(program, server, idle, state):
    """The tree's memory now, then its activity over `idle` s; the tree is
    `program`, its descendants and `server`."""
    below = descendants(program)
    webkit = [pid for pid, name in below if name.startswith("WebKit")]
    if not webkit:
        raise Failure(f"process {program} has no WebKit processes")
    tree = [program, server] + [pid for pid, _ in below if pid != server]

    def mib(pids, field="Rss"):
        return sum(memory_kib(pid, field) for pid in pids) / KIB_PER_MIB

    figures = {f"{state}_rss_shell": mib([program]), f"{state}_rss_webkit": mib(webkit),
               f"{state}_rss_server": mib([server]), f"{state}_rss_tree": mib(tree),
               f"{state}_anon_tree": mib(tree, "Anonymous")}

    def activity():
        return {pid: cpu_ms(pid) for pid in tree}, thread_switches(program)

    cpu, switches = activity()
    time.sleep(idle)
    end_cpu, end_switches = activity()

    def cpu_of(pids):
        return sum(end_cpu[pid] - cpu[pid] for pid in pids)

    figures.update({f"{state}_cpu_tree": cpu_of(tree), f"{state}_cpu_shell": cpu_of([program]),
                    f"{state}_cpu_webkit": cpu_of(webkit),
                    # Threads that ended meanwhile are left out.
                    f"{state}_switches": sum(end - switches.get(tid, 0)
                                             for tid, end in end_switches.items())})
    return figures


def measure(build, idle, hidden_long, program, title, decided):
    """One run of `program` (a function of the configuration path and the
    environment that starts it and gives it with the stream it reports on).
    `decided` gives, from that report and the server's log, when the program
    knew it would open its window."""
    with tempfile.TemporaryDirectory() as home, Processes() as processes:
        env = start_display(processes)
        config = private_dirs(env, home)
        server = processes.start([str(build / "tools/standin/drovek-server-standin"), str(config)],
                                 env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT)
        server_log = Lines(server.stdout)
        server_log.wait_for(r"^drovek-server \(stand-in\) listening on ")
        launched = time.monotonic()
        started, report = program(processes, config, env)
        icon, mapped, shown, window, poll = watch_start(started, title, env)
        server_log.wait_for(r"^GET / 200$")
        decided_at = decided(Lines(report), server_log)
        figures = {"icon": icon - launched, "mapped": mapped - launched,
                   "painted": shown - launched, "decided": mapped - decided_at, "poll": poll}
        time.sleep(SETTLE)
        figures.update(sample(started.pid, server.pid, idle, "open"))
        hide(title, window, env)
        hidden_at = time.monotonic()
        time.sleep(SETTLE)
        figures.update(sample(started.pid, server.pid, idle, "hidden"))
        if hidden_long > 0:
            time.sleep(max(0.0, hidden_long - (time.monotonic() - hidden_at)))
            figures.update(sample(started.pid, server.pid, idle, "hidden_long"))
        return figures


def measure_app(build, idle, hidden_long):
    def start(processes, config, env):
        # The server already answers, so the application uses it as it is.
        env = dict(env, DROVEK_SERVER_CONFIG=str(config),
                   DROVEK_SERVER_BIN=str(build / "tools/standin/drovek-server-standin"))
        app = processes.start([str(build / "src/main/drovek-server-app")], env=env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE)
        return app, app.stderr

    def first_answer(_, server_log):
        return server_log.wait_for(r"^GET /api/instance 200$")[0]

    return measure(build, idle, hidden_long, start, APP_TITLE, first_answer)


def measure_floor(build, idle, hidden_long, compositing=True):
    def start(processes, config, env):
        address = re.search(r'"(.*)"', config.read_text()).group(1)
        if not compositing:
            env = dict(env, WEBKIT_DISABLE_COMPOSITING_MODE="1")
        floor = processes.start([str(build / "bench/drovek-bench-minimal"), f"http://{address}/"],
                                env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
        return floor, floor.stdout

    def creating(log, _):
        return float(log.wait_for(r"^creating the window at ([0-9.]+)$")[1].group(1))

    return measure(build, idle, hidden_long, start, FLOOR_TITLE, creating)


def check_own_threads(build, idle):
    """The context switches of the application's own threads over `idle` s
    with the window open and then hidden, in a run where it launches the
    server itself, so that its forwarding threads and the watch on the
    server are there; and how many own threads it has."""
    with tempfile.TemporaryDirectory() as home, Processes() as processes:
        env = start_display(processes)
        config = private_dirs(env, home)
        env.update(DROVEK_SERVER_CONFIG=str(config),
                   DROVEK_SERVER_BIN=str(build / "tools/standin/drovek-server-standin"))
        app = processes.start([str(build / "src/main/drovek-server-app")], env=env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE)
        log = Lines(app.stderr)
        *_, window, _ = watch_start(app, APP_TITLE, env)
        log.wait_for(r"^\[drovek-server\] GET / 200$")
        own = own_threads(app.pid)
        if not own:
            raise Failure("no thread of the application's own found")
        switches = []
        for state in ("open", "hidden"):
            time.sleep(SETTLE)
            before = thread_switches(app.pid)
            time.sleep(idle)
            after = thread_switches(app.pid)
            switches.append(sum(after.get(tid, 0) - before.get(tid, 0) for tid in own))
            if state == "open":
                hide(APP_TITLE, window, env)
        return len(own), switches


def spread(values, digits):
    return " / ".join(f"{value:.{digits}f}" for value in
                      (min(values), statistics.median(values), max(values)))


def print_table(runs, own_check, idle, hidden_long):
    ms, mib, count = (1000, 0), (1, 1), (1, 0)
    rows = [("icon", "launch -> tray icon embedded, ms", ms),
            ("mapped", "launch -> window mapped, ms", ms),
            ("painted", "launch -> dashboard painted, ms", ms),
            ("decided", "first answer (floor: window's creation) -> window mapped, ms", ms)]
    states = [("open", "open"), ("hidden", "hidden")]
    if hidden_long > 0:
        states.append(("hidden_long", f"hidden {hidden_long:g} s"))
    for state, name in states:
        rows += [(f"{state}_rss_tree", f"window {name}: tree RSS, MiB", mib),
                 (f"{state}_rss_shell", f"window {name}: program RSS, MiB", mib),
                 (f"{state}_rss_webkit", f"window {name}: WebKit processes RSS, MiB", mib),
                 (f"{state}_rss_server", f"window {name}: server RSS, MiB", mib),
                 (f"{state}_anon_tree", f"window {name}: tree anonymous memory, MiB", mib),
                 (f"{state}_cpu_tree", f"window {name}: tree CPU over {idle:g} s idle, ms", count),
                 (f"{state}_cpu_shell", f"window {name}: program CPU, ms", count),
                 (f"{state}_cpu_webkit", f"window {name}: WebKit processes CPU, ms", count),
                 (f"{state}_switches", f"window {name}: program's context switches", count)]
    app_runs = runs["application"]
    print(f"{len(app_runs)} runs each; min / median / max; ratios of the medians to each floor")
    print(f"{'figure':<62} {'application':>22} {'floor':>22} {'floor, no compositing':>22} "
          f"{'ratio':>6} {'ratio':>6}")
    for key, label, (scale, digits) in rows:
        columns = {name: [run[key] * scale for run in program_runs] for name, program_runs in runs.items()}
        app_median = statistics.median(columns["application"])

        def ratio(floor):
            median = statistics.median(columns[floor])
            return f"{app_median / median:.2f}" if median else "-"

        print(f"{label:<62} {spread(columns['application'], digits):>22} {spread(columns['floor'], digits):>22} "
              f"{spread(columns['floor_nocomp'], digits):>22} {ratio('floor'):>6} {ratio('floor_nocomp'):>6}")
    threads, (open_switches, hidden_switches) = own_check
    poll = max(run["poll"] for program_runs in runs.values() for run in program_runs) * 1000
    print(f"the application's own {threads} threads, with the server it launched itself: "
          f"{open_switches} context switches over {idle:g} s idle with the window open, "
          f"{hidden_switches} with it hidden")
    print(f"tray icon, window and banner polled at most {poll:.1f} ms apart (xwininfo, xdotool, "
          "GetImage): each time is at most that late; CPU times from clock ticks of "
          f"{CLOCK_TICK_MS:g} ms")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", type=Path, default=ROOT / "build/bench",
                        help="build directory (default: build/bench)")
    parser.add_argument("--runs", type=int, default=5, help="runs of each program (default: 5)")
    parser.add_argument("--idle", type=float, default=30.0,
                        help="seconds of idling for the CPU figures (default: 30)")
    parser.add_argument("--hidden-long", type=float, default=600.0,
                        help="seconds hidden before the last sample, 0 for none (default: 600)")
    parser.add_argument("--together", action="store_true",
                        help="measure the application and its floors of a run at the same time")
    args = parser.parse_args()
    needed = ["src/main/drovek-server-app", "tools/standin/drovek-server-standin",
              "bench/drovek-bench-minimal"]
    missing = [name for name in needed if not (args.build / name).is_file()]
    if missing:
        sys.exit(f"whole_process: not built in {args.build}: {', '.join(missing)}")
    # These leave through the same clean-up as an error or Ctrl-C.
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, lambda *_: sys.exit(1))

    own_check = check_own_threads(args.build, args.idle)
    programs = {
        "application": lambda: measure_app(args.build, args.idle, args.hidden_long),
        "floor": lambda: measure_floor(args.build, args.idle, args.hidden_long),
        "floor_nocomp": lambda: measure_floor(args.build, args.idle, args.hidden_long, compositing=False),
    }
    runs = {name: [] for name in programs}
    for run in range(args.runs):
        if args.together:
            # Side by side: the long hidden spell costs its time once a run,
            # and the start-up figures then share the machine.
            with ThreadPoolExecutor(len(programs)) as pool:
                started = {name: pool.submit(measure_one) for name, measure_one in programs.items()}
                for name, future in started.items():
                    runs[name].append(future.result())
        else:
            for name, measure_one in programs.items():
                runs[name].append(measure_one())
        print(f"run {run + 1}/{args.runs} done", file=sys.stderr)
    print_table(runs, own_check, args.idle, args.hidden_long)

if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        sys.exit(f"whole_process: {failure}")
