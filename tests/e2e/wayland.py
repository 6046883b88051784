"""A Wayland compositor for the end-to-end cases that run there: Debian's
weston with its headless backend, which draws into memory and needs no
display of its own. It can log its clients' requests, which tells what they
asked of it (the app_id of their windows, say)."""

import os
import re

from waiting import wait_for

SOCKET = "wayland-e2e"

# A request as weston's protocol log has it, e.g.
#   [...][proto] client 0x55d0 rq xdg_toplevel@14.set_app_id("dev.drovek.server-app")
_APP_ID = re.compile(r'\[proto\] client \S+ rq xdg_toplevel@\d+\.set_app_id\("(?P<id>[^"]*)"\)')


def start_compositor(processes, workdir, runtime_dir, protocol_log=None):
    """Starts weston with its socket in `runtime_dir`: the WAYLAND_DISPLAY
    of its clients, once it is there. With `protocol_log`, a path, weston
    writes its log there, its clients' requests included."""
    logging = [] if protocol_log is None else ["--logger-scopes=log,proto", f"--log={protocol_log}"]
    processes.start(["weston", "--backend=headless-backend.so", f"--socket={SOCKET}", "--idle-time=0",
                     "--no-config", "--width=1920", "--height=1080", *logging],
                    name="weston", workdir=workdir,
                    env={"PATH": os.environ["PATH"], "XDG_RUNTIME_DIR": runtime_dir})
    wait_for(lambda: os.path.exists(os.path.join(runtime_dir, SOCKET)), "weston's socket")
    return SOCKET


def app_ids(protocol_log):
    """The app_ids that clients have given their windows so far, in order."""
    with open(protocol_log, encoding="utf-8", errors="replace") as log:
        return [m["id"] for m in map(_APP_ID.search, log) if m]
