#!/usr/bin/env python3
"""Whole-process figures of output forwarding, each next to its floors.

drovek-bench-log-lines writes server log lines of one kind of text and one
line length (as forward_bench's cells have them) into a pipe; at the other
end, in turns, one of these reads them and writes to the null device:

- drovek-bench-forward, the shell's forwarding as a process of its own (its
  I/O thread's code and its standard-error writer thread);
- `cat`, which only copies;
- `sed 's/^/[drovek-server] /'`, which also cuts lines and adds the prefix.

Each reader is a whole process, timed from its start (once the writer has
made its text) until it has been reaped; its CPU time is its user and
system time as the kernel accounts it (wait4), the writer's not included.
Each round runs every cell, and in each cell the readers one after the
other, so that a drift of the machine's speed touches all alike; the ratios
to the floors are taken round by round, and the CPU per GiB of each text
set against ASCII's in the same run.

With --before DIR, drovek-bench-forward of another build (of an earlier
commit, say) takes its turn as a fourth reader, in the same rounds.
--writer-cpus and --reader-cpus pin the writer and each reader to CPUs of
their own (as taskset -c takes them: 10 or 11-12 or 11,13).

Usage: bench/forward_whole_process.py [--build DIR] [--before DIR] [--runs N]
                                      [--mib N] [--lines 100,16384]
                                      [--texts ascii,three_byte,mixed]
                                      [--writer-cpus LIST] [--reader-cpus LIST]
"""

import argparse
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
GIB = 1 << 30
MIB = 1 << 20
READERS = {
    "forward": None,  # drovek-bench-forward, from the build
    "cat": ["cat"],
    "sed": ["sed", "s/^/[drovek-server] /"],
}
TEXT_LABELS = {"ascii": "ASCII", "three_byte": "Three-byte only", "mixed": "Mixed, with four-byte"}


class Failure(Exception):
    pass


def size_label(n):
    if n >= MIB and n % MIB == 0:
        return f"{n // MIB} MiB"
    if n >= 1024 and n % 1024 == 0:
        return f"{n // 1024} KiB"
    return f"{n} B"


def cpu_list(text):
    """The CPUs of a list as taskset -c takes it."""
    cpus = set()
    for part in text.split(","):
        first, _, last = part.partition("-")
        cpus.update(range(int(first), int(last or first) + 1))
    return cpus


def pinned(cpus, start):
    """start() run with the CPUs its processes may use set to `cpus` (None: as they are)."""
    if cpus is None:
        return start()
    own = os.sched_getaffinity(0)
    os.sched_setaffinity(0, cpus)
    try:
        return start()
    finally:
        os.sched_setaffinity(0, own)


def run_once(writer, argv, text, line_bytes, mib, writer_cpus=None, reader_cpus=None):
    """One reader on one stream: (bytes, wall seconds, CPU seconds)."""
    feed = pinned(
        writer_cpus,
        lambda: subprocess.Popen(
            [str(writer), text, str(line_bytes), str(mib)],
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
        ),
    )
    try:
        ready = feed.stderr.readline().split()
        if len(ready) != 2 or ready[0] != b"ready":
            raise Failure(f"{writer.name}: {ready!r}")
        total = int(ready[1])
        null = os.open(os.devnull, os.O_WRONLY)
        try:
            start = time.monotonic()
            pid = pinned(
                reader_cpus,
                lambda: os.posix_spawnp(
                    argv[0],
                    argv,
                    os.environ,
                    file_actions=[
                        (os.POSIX_SPAWN_DUP2, feed.stdout.fileno(), 0),
                        (os.POSIX_SPAWN_DUP2, null, 1),
                        (os.POSIX_SPAWN_DUP2, null, 2),
                    ],
                ),
            )
            feed.stdout.close()
            _, status, usage = os.wait4(pid, 0)
            wall = time.monotonic() - start
        finally:
            os.close(null)
        if os.waitstatus_to_exitcode(status) != 0:
            raise Failure(f"{argv[0]} ended with {os.waitstatus_to_exitcode(status)}")
        # The writer ends well only when every byte was read.
        if feed.wait(timeout=60) != 0:
            raise Failure(f"{argv[0]} did not read the whole stream ({feed.returncode})")
        return total, wall, usage.ru_utime + usage.ru_stime
    finally:
        if feed.poll() is None:
            feed.kill()
            feed.wait()


def spread(values, digits):
    lo, mid, hi = min(values), statistics.median(values), max(values)
    return f"{mid:.{digits}f} ({lo:.{digits}f}–{hi:.{digits}f})"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", type=Path, default=ROOT / "build/bench")
    parser.add_argument("--before", type=Path, help="a build to set beside, as a fourth reader")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--mib", type=int, default=512, help="MiB a reader reads in each run")
    parser.add_argument("--lines", default="100,16384", help="line lengths in bytes, with the line feed")
    parser.add_argument("--texts", default="ascii,three_byte,mixed")
    parser.add_argument("--writer-cpus", type=cpu_list, help="CPUs for the writer of the lines")
    parser.add_argument("--reader-cpus", type=cpu_list, help="CPUs for each reader")
    args = parser.parse_args()

    writer = args.build / "bench/drovek-bench-log-lines"
    readers = dict(READERS, forward=[str(args.build / "bench/drovek-bench-forward")])
    if args.before:
        readers["before"] = [str(args.before / "bench/drovek-bench-forward")]
    programs = [writer] + [Path(readers[name][0]) for name in ("forward", "before") if name in readers]
    for program in programs:
        if not os.access(program, os.X_OK):
            raise Failure(f"{program} is missing: cmake --build --preset bench")
    texts = args.texts.split(",")
    unknown = [t for t in texts if t not in TEXT_LABELS]
    if unknown:
        raise Failure(f"unknown text {unknown[0]!r}: one of {', '.join(TEXT_LABELS)}")
    cells = [(text, int(n)) for text in texts for n in args.lines.split(",")]

    # results[cell][reader]: one (MiB/s, CPU s/GiB) a run
    results = {cell: {name: [] for name in readers} for cell in cells}
    for run in range(args.runs):
        for cell in cells:
            for name, argv in readers.items():
                total, wall, cpu = run_once(
                    writer, argv, *cell, args.mib, args.writer_cpus, args.reader_cpus
                )
                results[cell][name].append((total / MIB / wall, cpu / (total / GIB)))
                print(
                    f"run {run + 1}, {cell[0]} {size_label(cell[1])}, {name}: "
                    f"{total / MIB / wall:.0f} MiB/s, {cpu / (total / GIB):.2f} CPU s/GiB",
                    file=sys.stderr,
                    flush=True,
                )

    print(
        f"{args.mib} MiB a reader and run, {args.runs} runs; median (min–max); "
        "ratios taken run by run; CPU ÷ ASCII: of the medians, same line length"
    )
    print()
    print(
        "| Text, line length | Forwarding, MiB/s | `cat`, MiB/s | `sed`, MiB/s | ÷ `cat` | ÷ `sed` "
        "| Forwarding, CPU s/GiB | `cat`, CPU s/GiB | `sed`, CPU s/GiB | CPU ÷ ASCII's |"
        + (" Before: MiB/s, ÷ `cat`, CPU s/GiB |" if args.before else "")
    )
    print("|---" * (11 if args.before else 10) + "|")
    for text, line_bytes in cells:
        cell = results[(text, line_bytes)]
        rate = {name: [r for r, _ in runs] for name, runs in cell.items()}
        cpu = {name: [c for _, c in runs] for name, runs in cell.items()}
        ratio = {
            (reader, floor): [f / b for f, b in zip(rate[reader], rate[floor])]
            for reader in rate
            for floor in ("cat", "sed")
        }
        ascii_runs = results.get(("ascii", line_bytes), {}).get("forward")
        to_ascii = (
            f"{statistics.median(cpu['forward']) / statistics.median(c for _, c in ascii_runs):.2f}"
            if ascii_runs
            else "–"
        )
        print(
            f"| {TEXT_LABELS[text]}, {size_label(line_bytes)} | {spread(rate['forward'], 0)} "
            f"| {spread(rate['cat'], 0)} | {spread(rate['sed'], 0)} "
            f"| {spread(ratio[('forward', 'cat')], 2)} | {spread(ratio[('forward', 'sed')], 2)} "
            f"| {spread(cpu['forward'], 2)} | {spread(cpu['cat'], 2)} | {spread(cpu['sed'], 2)} "
            f"| {to_ascii} |"
            + (
                f" {spread(rate['before'], 0)}, {spread(ratio[('before', 'cat')], 2)}, "
                f"{spread(cpu['before'], 2)} |"
                if "before" in rate
                else ""
            )
        )


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        sys.exit(f"forward_whole_process: {failure}")
