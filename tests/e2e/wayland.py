"""A Wayland compositor for the end-to-end cases that run there: Debian's
weston with its headless backend, which draws into memory and needs no
display of its own."""

import os

from waiting import wait_for

SOCKET = "wayland-e2e"


def start_compositor(processes, workdir, runtime_dir):
    """Starts weston with its socket in `runtime_dir`: the WAYLAND_DISPLAY
    of its clients, once it is there."""
    processes.start(["weston", "--backend=headless-backend.so", f"--socket={SOCKET}", "--idle-time=0",
                     "--no-config", "--width=1920", "--height=1080"],
                    name="weston", workdir=workdir,
                    env={"PATH": os.environ["PATH"], "XDG_RUNTIME_DIR": runtime_dir})
    wait_for(lambda: os.path.exists(os.path.join(runtime_dir, SOCKET)), "weston's socket")
    return SOCKET
