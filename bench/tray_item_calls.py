#!/usr/bin/python3
"""Round trips of the tray item's bus calls, each next to its floor.

The application runs under Xvfb with trayer, a session bus of its own and a
StatusNotifierWatcher of the e2e tests (tests/e2e/sni.py), against a
stand-in server. A client of its own calls the item over and over, one call
at a time, and times each round trip:

- `Get Id`, `Get IconPixmap` (a 64 × 64 pixmap, 16 KiB), `GetAll` (every
  property), and `Scroll` with a 1 MiB orientation (refused with
  InvalidArgs): each answered on the application's main thread;
- floors: `org.freedesktop.DBus.Peer.Ping` of the same connection, answered
  by GDBus on its own thread without the main thread, empty and with a
  1 MiB argument (refused, as the Scroll is).

The difference from the floor is what the main thread spends on the call.

Usage: bench/tray_item_calls.py [--build DIR] [--calls N]
"""

import argparse
import os
import statistics
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests/e2e"))
import harness  # noqa: E402  the e2e tests' processes, bus, display and watcher
import sni  # noqa: E402
import x11  # noqa: E402
from bus import start_session_bus  # noqa: E402

from gi.repository import Gio, GLib  # noqa: E402

BIG = "v" * (1024 * 1024)
SETTLE = 3.0  # seconds after the window is there, before measuring


def round_trips(bus, service, calls, path, interface, method, parameters):
    """The round trip of each of `calls` calls, in µs; errors are answers too."""
    times = []
    for _ in range(calls):
        started = time.perf_counter_ns()
        try:
            bus.call_sync(service, path, interface, method, parameters, None, Gio.DBusCallFlags.NO_AUTO_START,
                          5000, None)
        except GLib.Error as error:
            if "InvalidArgs" not in error.message and "UnknownMethod" not in error.message:
                raise
        times.append((time.perf_counter_ns() - started) / 1000)
    return times


def summary(times):
    ordered = sorted(times)
    return statistics.median(ordered), ordered[int(len(ordered) * 0.99) - 1], ordered[-1]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", type=Path, default=ROOT / "build/bench",
                        help="build directory (default: build/bench)")
    parser.add_argument("--calls", type=int, default=2000, help="calls of each kind (default: 2000)")
    args = parser.parse_args()
    app_path = (args.build / "src/main/drovek-server-app").resolve()
    standin = (args.build / "tools/standin/drovek-server-standin").resolve()
    if not (app_path.is_file() and standin.is_file()):
        sys.exit(f"tray_item_calls: not built in {args.build}")
    harness.APP, harness.STANDIN = str(app_path), str(standin)

    # The server the application launches stays this process's to end.
    harness.AppTestCase.setUpClass()
    processes = harness.Processes()
    with tempfile.TemporaryDirectory(prefix="drovek bench ") as workdir:
        try:
            runtime = os.path.join(workdir, "runtime")
            config_home = os.path.join(workdir, "config")
            os.makedirs(runtime, 0o700)
            os.makedirs(os.path.join(config_home, harness.CONFIG_DIR_NAME))
            config = os.path.join(config_home, harness.CONFIG_DIR_NAME, "server.toml")
            with open(config, "w") as out:
                out.write(f'control_addr = "127.0.0.1:{harness.free_port()}"\n')
            _, address = start_session_bus(processes, workdir, runtime)
            desktop = x11.Desktop(processes, workdir, address)
            watcher = sni.Watcher(address).start()
            env = {"PATH": os.environ["PATH"], "HOME": workdir, "XDG_CONFIG_HOME": config_home,
                   "XDG_RUNTIME_DIR": runtime, "DISPLAY": desktop.display, "LANG": "C.UTF-8",
                   "DBUS_SESSION_BUS_ADDRESS": address, "NO_AT_BRIDGE": "1", "DROVEK_SERVER_BIN": str(standin)}
            processes.start([str(app_path)], name="app", workdir=workdir, env=env)
            item = watcher.wait_for_item()
            # Once start-up is over: the window shows the dashboard.
            harness.wait_for(lambda: desktop.windows_named(harness.WINDOW_TITLE), "the window")
            time.sleep(SETTLE)
            client = sni.connect(address)
            kinds = [
                ("Get Id", "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                 GLib.Variant("(ss)", (sni.ITEM, "Id"))),
                ("Get IconPixmap", "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                 GLib.Variant("(ss)", (sni.ITEM, "IconPixmap"))),
                ("GetAll", "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
                 GLib.Variant("(s)", (sni.ITEM,))),
                ("Scroll, 1 MiB orientation", "/StatusNotifierItem", sni.ITEM, "Scroll",
                 GLib.Variant("(is)", (1, BIG))),
                ("floor: Ping", "/", "org.freedesktop.DBus.Peer", "Ping", None),
                ("floor: Ping, 1 MiB argument", "/", "org.freedesktop.DBus.Peer", "Ping",
                 GLib.Variant("(s)", (BIG,))),
            ]
            print(f"{'call':32} {'median µs':>10} {'p99 µs':>10} {'max µs':>10}")
            for name, path, interface, method, parameters in kinds:
                median, p99, worst = summary(round_trips(client, item.service, args.calls, path, interface,
                                                         method, parameters))
                print(f"{name:32} {median:10.0f} {p99:10.0f} {worst:10.0f}")
            client.close_sync(None)
            watcher.stop()
        finally:
            processes.stop_all()


if __name__ == "__main__":
    main()
