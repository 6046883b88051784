#!/usr/bin/env python3
"""Whole-process figures of drovek-server-app, each next to its floor.

Under Xvfb, with trayer as the tray host, the application and
drovek-bench-minimal (a tray icon and one web view of the same page, nothing
else) are measured in turns, each run on a display of its own:

- the time from launch to the tray icon being embedded in trayer's panel;
- the time to the window being mapped: for the application from the moment
  the stand-in server listens, and from its first answer to the identity
  probe; for the floor from its launch, and from the start of its window's
  creation, with the page served by a stand-in that already listens;
- the memory (RSS, PSS) of the shell process and, summed, of its WebKit
  processes once the page has loaded;
- the CPU time and the context switches of the shell process (and the CPU time of its
  WebKit processes) over an idle spell after that.

Usage: bench/whole_process.py [--build DIR] [--runs N] [--idle SECONDS]
"""

import argparse
import os
import re
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
APP_TITLE = "drovek server"
FLOOR_TITLE = "drovek bench minimal"
# The readiness wait probes at this interval; the stand-in's start is spread
# over one interval across the runs, so that the runs sample every phase.
READY_POLL_MS = 150
STANDIN_DELAY_MS = 1000  # long enough for the application to be idle first
START_TIMEOUT = 30.0
PAGE_SETTLE = 3.0  # after the page was served, before memory is read
CLOCK_TICK_MS = 1000 / os.sysconf("SC_CLK_TCK")
KIB_PER_MIB = 1024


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


def window_mapped(title, env):
    search = ["xdotool", "search", "--onlyvisible", "--name", f"^{re.escape(title)}$"]
    return subprocess.run(search, env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def watch_surfaces(process, title, env):
    """When the tray icon was embedded and the window mapped, each seen at
    most one poll late, and the mean time of one poll."""
    icon = window = None
    started = time.monotonic()
    polls = 0
    while icon is None or window is None:
        if process.poll() is not None:
            raise Failure(f"{process.args[0]} ended with status {process.returncode}")
        if time.monotonic() - started > START_TIMEOUT:
            raise Failure(f"no tray icon or no window '{title}' in {START_TIMEOUT:.0f} s")
        if icon is None and icon_embedded(x_tree(env)):
            icon = time.monotonic()
        if window is None and window_mapped(title, env):
            window = time.monotonic()
        polls += 1
    return icon, window, (time.monotonic() - started) / polls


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
    env = {name: value for name, value in os.environ.items() if not name.startswith("DROVEK_")}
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


def cpu_ms(pid):
    _, fields = stat_fields(Path(f"/proc/{pid}/stat").read_text())
    return (int(fields[11]) + int(fields[12])) * CLOCK_TICK_MS


def memory_kib(pid):
    """RSS and PSS from /proc/<pid>/smaps_rollup."""
    values = {}
    for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
        name, _, rest = line.partition(":")
        if name in ("Rss", "Pss"):
            values[name] = int(rest.split()[0])
    return values["Rss"], values["Pss"]


def threads_activity(pid):
    """Run time in ms (from schedstat) and context switches, summed over the
    threads of the process."""
    run_ns = switches = 0
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            run_ns += int((task / "schedstat").read_text().split()[0])
            for line in (task / "status").read_text().splitlines():
                if "ctxt_switches:" in line:  # voluntary and involuntary
                    switches += int(line.split()[1])
        except OSError:
            continue  # the thread ended meanwhile
    return run_ns / 1e6, switches


def webkit_processes(pid):
    """The WebKit processes among the descendants of `pid`."""
    children = {}
    for child, name, fields in every_process():
        children.setdefault(int(fields[1]), []).append((child, name))
    found, queue = [], [pid]
    while queue:
        for child, name in children.get(queue.pop(), []):
            queue.append(child)
            if name.startswith("WebKit"):
                found.append(child)
    return found


def sample_after_load(pid, idle):
    """Memory once the page has loaded, then the activity over `idle` s."""
    figures = {}
    figures["rss"], figures["pss"] = (v / KIB_PER_MIB for v in memory_kib(pid))
    webkit = webkit_processes(pid)
    if not webkit:
        raise Failure(f"process {pid} has no WebKit processes")
    webkit_memory = [memory_kib(child) for child in webkit]
    figures["webkit_rss"] = sum(rss for rss, _ in webkit_memory) / KIB_PER_MIB
    figures["webkit_pss"] = sum(pss for _, pss in webkit_memory) / KIB_PER_MIB

    cpu, (run, switches) = cpu_ms(pid), threads_activity(pid)
    webkit_cpu = sum(cpu_ms(child) for child in webkit)
    time.sleep(idle)
    end_run, end_switches = threads_activity(pid)
    figures["cpu"] = cpu_ms(pid) - cpu
    figures["run"] = end_run - run
    figures["switches"] = end_switches - switches
    figures["webkit_cpu"] = sum(cpu_ms(child) for child in webkit) - webkit_cpu
    return figures


def measure_app(build, delay_ms, idle):
    with tempfile.TemporaryDirectory() as home, Processes() as processes:
        env = start_display(processes)
        config = private_dirs(env, home)
        env.update(DROVEK_SERVER_CONFIG=str(config),
                   DROVEK_SERVER_BIN=str(build / "tools/standin/drovek-server-standin"),
                   DROVEK_STANDIN_DELAY_MS=str(delay_ms))
        launched = time.monotonic()
        app = processes.start([str(build / "src/main/drovek-server-app")], env=env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE)
        log = Lines(app.stderr)
        icon, window, poll = watch_surfaces(app, APP_TITLE, env)
        listening, _ = log.wait_for(r"^\[drovek-server\] drovek-server \(stand-in\) listening")
        answered, _ = log.wait_for(r"^\[drovek-server\] GET /api/instance 200$")
        log.wait_for(r"^\[drovek-server\] GET / 200$")
        time.sleep(PAGE_SETTLE)
        figures = sample_after_load(app.pid, idle)
        figures.update(icon=icon - launched, listening=window - listening,
                       answered=window - answered, poll=poll)
        return figures


def measure_floor(build, idle):
    with tempfile.TemporaryDirectory() as home, Processes() as processes:
        env = start_display(processes)
        config = private_dirs(env, home)
        server = processes.start([str(build / "tools/standin/drovek-server-standin"), str(config)],
                                 env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT)
        log = Lines(server.stdout)
        log.wait_for(r"^drovek-server \(stand-in\) listening on ")
        address = re.search(r'"(.*)"', config.read_text()).group(1)
        launched = time.monotonic()
        floor = processes.start([str(build / "bench/drovek-bench-minimal"), f"http://{address}/"],
                                env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
        icon, window, poll = watch_surfaces(floor, FLOOR_TITLE, env)
        _, creating = Lines(floor.stdout).wait_for(r"^creating the window at ([0-9.]+)$")
        log.wait_for(r"^GET / 200$")
        time.sleep(PAGE_SETTLE)
        figures = sample_after_load(floor.pid, idle)
        figures.update(icon=icon - launched, listening=window - launched,
                       answered=window - float(creating.group(1)), poll=poll)
        return figures


def spread(values):
    return f"{min(values):.1f} / {statistics.median(values):.1f} / {max(values):.1f}"


def print_table(app_runs, floor_runs, idle):
    rows = [
        ("icon", "tray icon embedded, ms after launch", 1000),
        ("listening", "window mapped, ms after the server listens (floor: after launch)", 1000),
        ("answered", "window mapped, ms after the first answer (floor: after its creation)",
         1000),
        ("rss", "shell process RSS, MiB", 1),
        ("pss", "shell process PSS, MiB", 1),
        ("webkit_rss", "WebKit processes RSS (sum), MiB", 1),
        ("webkit_pss", "WebKit processes PSS (sum), MiB", 1),
        ("cpu", f"shell CPU over {idle:g} s idle, utime+stime, ms", 1),
        ("run", f"shell CPU over {idle:g} s idle, run time of its threads, ms", 1),
        ("switches", f"shell context switches over {idle:g} s idle", 1),
        ("webkit_cpu", f"WebKit processes CPU over {idle:g} s idle, utime+stime, ms", 1),
    ]
    print(f"{len(app_runs)} runs each; min / median / max; ratio of the medians")
    print(f"{'figure':<68} {'app':>24} {'floor (minimal program)':>24} {'ratio':>6}")
    for key, label, scale in rows:
        app = [run[key] * scale for run in app_runs]
        floor = [run[key] * scale for run in floor_runs]
        floor_median = statistics.median(floor)
        ratio = f"{statistics.median(app) / floor_median:.2f}" if floor_median else "-"
        print(f"{label:<68} {spread(app):>24} {spread(floor):>24} {ratio:>6}")
    poll = statistics.mean(run["poll"] for run in app_runs + floor_runs) * 1000
    print(f"tray icon and window polled every {poll:.1f} ms on average (xwininfo, xdotool): "
          "each time is at most one poll late; CPU times from clock ticks of "
          f"{CLOCK_TICK_MS:g} ms, threads' run time from schedstat in ns")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", type=Path, default=ROOT / "build/bench",
                        help="build directory (default: build/bench)")
    parser.add_argument("--runs", type=int, default=5, help="runs of each program (default: 5)")
    parser.add_argument("--idle", type=float, default=10.0,
                        help="seconds of idling for the CPU figures (default: 10)")
    args = parser.parse_args()
    needed = ["src/main/drovek-server-app", "tools/standin/drovek-server-standin",
              "bench/drovek-bench-minimal"]
    missing = [name for name in needed if not (args.build / name).is_file()]
    if missing:
        sys.exit(f"whole_process: not built in {args.build}: {', '.join(missing)}")
    # These leave through the same clean-up as an error or Ctrl-C.
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, lambda *_: sys.exit(1))

    app_runs, floor_runs = [], []
    for run in range(args.runs):
        delay_ms = STANDIN_DELAY_MS + run * READY_POLL_MS // args.runs
        app_runs.append(measure_app(args.build, delay_ms, args.idle))
        floor_runs.append(measure_floor(args.build, args.idle))
        print(f"run {run + 1}/{args.runs} done", file=sys.stderr)
    print_table(app_runs, floor_runs, args.idle)


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        sys.exit(f"whole_process: {failure}")
