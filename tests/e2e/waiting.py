"""Waiting for things to happen, for the other modules of the harness."""

import os
import select
import time

WAIT = 20.0  # seconds: the longest any wait-for waits before the test fails
POLL = 0.05


def wait_for(condition, what, timeout=WAIT, details=lambda: ""):
    """Polls `condition` until it gives a true value, which it returns."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError(f"waited {timeout:g} s for {what} in vain{details()}")
        time.sleep(POLL)


def read_line(fd, what, timeout=WAIT):
    """The first line a process writes to `fd`, without its line feed."""
    data = b""
    deadline = time.monotonic() + timeout
    while not data.endswith(b"\n"):
        remaining = deadline - time.monotonic()
        if remaining <= 0 or not select.select([fd], [], [], remaining)[0]:
            raise AssertionError(f"waited {timeout:g} s for {what} in vain")
        chunk = os.read(fd, 64)
        if not chunk:
            raise AssertionError(f"no {what}: the process ended")
        data += chunk
    return data.decode().strip()


def start_announcing(start, command, what, **kwargs):
    """Starts `command`, whose "{fd}" arguments name a pipe through which the
    process announces where it listens (a display, a bus address): the
    process and that line."""
    read_end, write_end = os.pipe()
    try:
        process = start([arg.format(fd=write_end) for arg in command], pass_fds=(write_end,), **kwargs)
        os.close(write_end)
        write_end = None
        return process, read_line(read_end, what)
    finally:
        os.close(read_end)
        if write_end is not None:
            os.close(write_end)
