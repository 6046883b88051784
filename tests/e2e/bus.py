"""A private session bus for each end-to-end case: a dbus-daemon of the
case's own, with no service that it could start by itself."""

import os

from waiting import start_announcing

_CONFIG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "session-bus.conf")


def escape(value):
    """`value` as a D-Bus address value: bytes outside the optionally-escaped
    set become %XX."""
    plain = b"-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_/.\\*"
    return "".join(chr(b) if b in plain else f"%{b:02x}" for b in os.fsencode(value))


def start_session_bus(processes, workdir, socket_dir):
    """Starts the bus, listening in `socket_dir`: its process and address."""
    path = os.path.join(socket_dir, "bus")
    return start_announcing(
        processes.start,
        ["dbus-daemon", "--nofork", f"--config-file={_CONFIG}", f"--address=unix:path={escape(path)}",
         "--print-address={fd}"],
        "the session bus's address", name="session-bus", workdir=workdir,
        env={"PATH": os.environ["PATH"]})
