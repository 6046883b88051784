#!/usr/bin/env python3
"""A second start of drovek-server-app, next to its floor.

A first shell runs under Xvfb (with trayer as the tray host) on a session bus
of its own, against a stand-in server that already listens, its window
hidden. Then, in turns, a second start of the application and the floor,
`gdbus call` making the same OpenPanel call (a minimal program that asks the
first shell for its panel and does nothing else), are run; for each run:

- launch → exit: the whole second process, as a launcher sees it;
- launch → window mapped: until the first shell's window is on the screen,
  seen by polling, at most one poll (a few ms) late. The window is hidden
  again before the next run.

A third program, drovek-bench-loaded-empty, links the libraries the shell
links and returns from main at once: its launch → exit is what loading them
costs a start that becomes the shell. A second start loads none of them: the
program the user starts links GIO alone and becomes the shell only when no
shell of the user's runs.

The accessibility bridge is left as the user has it: no NO_AT_BRIDGE.

Usage: bench/second_start.py [--build DIR] [--runs N]
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "bench"))
sys.path.insert(0, str(ROOT / "tests/e2e"))
from bus import escape  # noqa: E402  the e2e tests' session bus
from whole_process import (APP_TITLE, START_TIMEOUT, Failure, Lines, Processes, hide,  # noqa: E402
                           mapped_window, private_dirs, start_display)

BUS_CONFIG = ROOT / "tests/e2e/session-bus.conf"
OPEN_PANEL = ["gdbus", "call", "--session", "--dest", "dev.drovek.server-app",
              "--object-path", "/dev/drovek/server_app", "--method", "dev.drovek.server_app.OpenPanel"]


def start_bus(processes, env, directory):
    address = f"unix:path={escape(os.path.join(directory, 'bus'))}"
    read_end, write_end = os.pipe()
    processes.start(["dbus-daemon", "--nofork", f"--config-file={BUS_CONFIG}", f"--address={address}",
                     f"--print-address={write_end}"], pass_fds=(write_end,), env=env)
    os.close(write_end)
    with os.fdopen(read_end) as announced:
        if not announced.readline().strip():
            raise Failure("the session bus did not start")
    env["DBUS_SESSION_BUS_ADDRESS"] = address


def wait_until(condition, what):
    deadline = time.monotonic() + START_TIMEOUT
    while not (found := condition()):
        if time.monotonic() > deadline:
            raise Failure(f"no {what} in {START_TIMEOUT:.0f} s")
        time.sleep(0.002)
    return found


def one_run(command, env):
    """(launch → exit, launch → window mapped) in ms; the window's id."""
    launched = time.monotonic()
    process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    exited = mapped = window = None
    while exited is None or mapped is None:
        if exited is None and process.poll() is not None:
            exited = time.monotonic()
            if process.returncode != 0:
                raise Failure(f"{command[0]} ended with status {process.returncode}")
        if mapped is None and (window := mapped_window(APP_TITLE, env)) is not None:
            mapped = time.monotonic()
        if time.monotonic() - launched > START_TIMEOUT:
            raise Failure(f"{command[0]}: no window in {START_TIMEOUT:.0f} s")
    return (exited - launched) * 1000, (mapped - launched) * 1000, window


def exit_only(command, env):
    launched = time.monotonic()
    subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True)
    return (time.monotonic() - launched) * 1000


def spread(values, digits=1):
    return f"{statistics.median(values):.{digits}f} ({min(values):.{digits}f}–{max(values):.{digits}f})"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", type=Path, default=ROOT / "build/bench",
                        help="the build directory (default: build/bench)")
    parser.add_argument("--runs", type=int, default=10, help="runs of each (default: 10)")
    args = parser.parse_args()
    app = str(args.build / "src/main/drovek-server-app")
    standin = str(args.build / "tools/standin/drovek-server-standin")

    with tempfile.TemporaryDirectory() as home, Processes() as processes:
        env = start_display(processes)
        env.pop("NO_AT_BRIDGE", None)
        start_bus(processes, env, home)
        config = private_dirs(env, home)
        env.update(DROVEK_SERVER_CONFIG=str(config), DROVEK_SERVER_BIN=standin)
        server = processes.start([standin, str(config)], env=env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        Lines(server.stdout).wait_for(r"^drovek-server \(stand-in\) listening on ")
        processes.start([app], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                        stderr=subprocess.DEVNULL)
        hide(APP_TITLE, wait_until(lambda: mapped_window(APP_TITLE, env), "first window"), env)

        figures = {"second start": ([], []), "floor (gdbus call)": ([], [])}
        loading = []
        for _ in range(args.runs):
            loading.append(exit_only([str(args.build / "bench/drovek-bench-loaded-empty")], env))
            for name, command in (("second start", [app]), ("floor (gdbus call)", OPEN_PANEL)):
                exit_ms, mapped_ms, window = one_run(command, env)
                figures[name][0].append(exit_ms)
                figures[name][1].append(mapped_ms)
                hide(APP_TITLE, window, env)
                time.sleep(0.2)

    print(f"{args.runs} runs each, alternating; median (min–max), ms")
    print(f"{'':20} {'launch → exit':>22} {'launch → window mapped':>24}")
    for name, (exits, mapped) in figures.items():
        print(f"{name:20} {spread(exits):>22} {spread(mapped):>24}")
    print(f"{'libraries loaded':20} {spread(loading):>22}")
    (app_exit, app_mapped), (floor_exit, floor_mapped) = figures.values()
    ratios_exit = [a / b for a, b in zip(app_exit, floor_exit)]
    ratios_mapped = [a / b for a, b in zip(app_mapped, floor_mapped)]
    print(f"{'ratio, run by run':20} {spread(ratios_exit, 2):>22} {spread(ratios_mapped, 2):>24}")


if __name__ == "__main__":
    main()
