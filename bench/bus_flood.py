#!/usr/bin/env python3
"""The exported menu under a flood of hostile calls: how long the shell's
main thread is kept from other callers, and what the flood leaves in memory.

The application runs under Xvfb on a session bus of its own with a
StatusNotifierWatcher (the e2e tests' one), so that its menu is exported.
For each kind of request, ROUNDS calls are sent back to back while another
connection reads the menu's Version property every 2 ms. Reported: each
call's round trip, the CPU time of the shell's main thread and of GDBus's
worker thread (which reads and parses every message before the main thread
sees it) per call, from /proc/PID/task/TID/schedstat, and how long the other
caller's reads waited. The shell's RSS is read before the floods and after
them.

Usage: bench/bus_flood.py [--build DIR] [--rounds N]
"""

import argparse
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "bench"))
sys.path.insert(0, str(ROOT / "tests/e2e"))
from gi.repository import Gio, GLib  # noqa: E402
from second_start import start_bus  # noqa: E402
from sni import MENU, Watcher, connect  # noqa: E402
from whole_process import Lines, Processes, memory_kib, private_dirs, start_display  # noqa: E402

TIMEOUT_MS = 60_000


def thread_cpu_ms(pid, name=None):
    """CPU time so far of the main thread, or of the thread called `name`."""
    for task in Path(f"/proc/{pid}/task").iterdir():
        if (name is None and task.name == str(pid)) or (name and (task / "comm").read_text().strip() == name):
            return int((task / "schedstat").read_text().split()[0]) / 1e6
    return 0.0


def int_array(value, count):
    return GLib.Variant.new_from_bytes(GLib.VariantType("ai"), GLib.Bytes(struct.pack("=i", value) * count), True)


def strings(value, count):
    return GLib.Variant.new_array(GLib.VariantType("s"), [GLib.Variant("s", value)] * count)


def floods():
    click = GLib.Variant("(isvu)", (4, "clicked", GLib.Variant("i", 0), 0))
    return [
        ("GetGroupProperties, 10 000 ids × 10 000 names", "GetGroupProperties",
         GLib.Variant.new_tuple(int_array(4, 10_000), strings("label", 10_000))),
        ("GetGroupProperties, 1 000 000 ids", "GetGroupProperties",
         GLib.Variant.new_tuple(int_array(4, 1_000_000), strings("label", 0))),
        ("GetGroupProperties, 256 ids × 256 names", "GetGroupProperties",
         GLib.Variant.new_tuple(int_array(4, 256), strings("label", 256))),
        ("AboutToShowGroup, 1 000 000 ids", "AboutToShowGroup", GLib.Variant.new_tuple(int_array(7, 1_000_000))),
        ("EventGroup, 100 000 events", "EventGroup",
         GLib.Variant.new_tuple(GLib.Variant.new_array(GLib.VariantType("(isvu)"), [click] * 100_000))),
        ("GetLayout, 1 000 000 names", "GetLayout",
         GLib.Variant.new_tuple(GLib.Variant("i", 0), GLib.Variant("i", -1), strings("label", 1_000_000))),
    ]


class Prober:
    """Reads the menu's Version every 2 ms from a connection of its own; the
    wait of each read, in ms."""

    def __init__(self, address, service):
        self._bus = connect(address)
        self._service = service
        self._waits = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        while not self._stop.is_set():
            started = time.monotonic()
            self._bus.call_sync(self._service, "/MenuBar", "org.freedesktop.DBus.Properties", "Get",
                                GLib.Variant("(ss)", (MENU, "Version")), None, Gio.DBusCallFlags.NONE,
                                TIMEOUT_MS, None)
            self._waits.append((time.monotonic() - started) * 1000)
            time.sleep(0.002)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *_):
        self._stop.set()
        self._thread.join()

    def waits(self):
        return list(self._waits)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", type=Path, default=ROOT / "build/bench",
                        help="the build directory (default: build/bench)")
    parser.add_argument("--rounds", type=int, default=20, help="calls of each kind (default: 20)")
    args = parser.parse_args()
    standin = str(args.build / "tools/standin/drovek-server-standin")

    with tempfile.TemporaryDirectory() as home, Processes() as processes:
        env = start_display(processes)
        start_bus(processes, env, home)
        watcher = Watcher(env["DBUS_SESSION_BUS_ADDRESS"]).start()
        try:
            config = private_dirs(env, home)
            env.update(DROVEK_SERVER_CONFIG=str(config), DROVEK_SERVER_BIN=standin, NO_AT_BRIDGE="1")
            server = processes.start([standin, str(config)], env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            Lines(server.stdout).wait_for(r"^drovek-server \(stand-in\) listening on ")
            app = processes.start([str(args.build / "src/main/drovek-server-app")], env=env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            item = watcher.wait_for_item()
            time.sleep(3)  # the window is open and the page painted
            caller = connect(env["DBUS_SESSION_BUS_ADDRESS"])
            before = memory_kib(app.pid)
            print(f"{args.rounds} calls of each kind; ms")
            print(f"{'request':48} {'call, median (max)':>20} {'main thread / call':>19} {'GDBus thread / call':>20}"
                  f" {'other caller waits, median (max)':>34}")
            for label, method, parameters in floods():
                calls = []
                main_before, worker_before = thread_cpu_ms(app.pid), thread_cpu_ms(app.pid, "gdbus")
                with Prober(env["DBUS_SESSION_BUS_ADDRESS"], item.service) as prober:
                    for _ in range(args.rounds):
                        started = time.monotonic()
                        try:
                            caller.call_sync(item.service, "/MenuBar", MENU, method, parameters, None,
                                             Gio.DBusCallFlags.NONE, TIMEOUT_MS, None)
                        except GLib.Error:
                            pass  # refused: the answer is what is timed
                        calls.append((time.monotonic() - started) * 1000)
                    time.sleep(0.2)  # the last request freed
                main_ms = (thread_cpu_ms(app.pid) - main_before) / args.rounds
                worker_ms = (thread_cpu_ms(app.pid, "gdbus") - worker_before) / args.rounds
                waits = prober.waits()
                print(f"{label:48} {statistics.median(calls):>10.1f} ({max(calls):.1f})"
                      f" {main_ms:>19.2f} {worker_ms:>20.2f}"
                      f" {statistics.median(waits):>22.2f} ({max(waits):.2f})")
            time.sleep(1)
            after = memory_kib(app.pid)
            # GLib keeps freed values for a working spell of 15 s before it
            # gives them back, on its next allocation.
            time.sleep(20)
            for _, method, parameters in floods()[2:3] * 3 + floods()[1:2]:
                try:
                    caller.call_sync(item.service, "/MenuBar", MENU, method, parameters, None,
                                     Gio.DBusCallFlags.NONE, TIMEOUT_MS, None)
                except GLib.Error:
                    pass
            time.sleep(1)
            later = memory_kib(app.pid)
            print(f"shell RSS: {before / 1024:.1f} MiB before, {after / 1024:.1f} MiB 1 s after, "
                  f"{later / 1024:.1f} MiB 20 s after")
        finally:
            watcher.stop()


if __name__ == "__main__":
    main()
