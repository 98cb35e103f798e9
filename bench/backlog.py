#!/usr/bin/env python3
"""A camera's year merged in one run: the tool with -j 1 and -j 2 against ffmpeg -version and the
365 bare concats of the same days, one after the other and two at a time, on two cores.

Usage: bench/backlog.py BUILD_DIR [--rounds N] [--scratch DIR] [--cores LIST]

The year (365 days of 144 segments, distinct copies of a 1 s seed, 52,560 files) is made once
under the scratch folder. Every run, of every side, works on a fresh hard-link copy of it and
runs under `taskset -c LIST` (default 0,1: two cores, as a small NAS has). The sides run in
rotating order; the figures are medians. The tool's peak resident memory is its own (VmHWM,
read while it runs), not its children's. Planning alone is a dry run (-q -n) of the year.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import datasets


def pinned(cores, args):
    return (["taskset", "-c", cores] if cores and shutil.which("taskset") else []) + args


def tool_run(cores, tool, args):
    """Runs the tool; returns (seconds, its own peak resident memory in MiB, exit status)."""
    started = time.perf_counter()
    proc = subprocess.Popen(pinned(cores, [tool] + args), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    peak = 0
    status_file = f"/proc/{proc.pid}/status"
    while proc.poll() is None:
        try:
            with open(status_file) as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        peak = max(peak, int(line.split()[1]))
        except OSError:
            pass
        time.sleep(0.02)
    return time.perf_counter() - started, peak / 1024, proc.returncode


def bare_run(cores, inputs, target_folder, at_once):
    """ffmpeg -version, then a bare concat of each day's files (as the tool groups them), `at_once`
    of them at a time; returns seconds."""
    days = {}
    for name in sorted(os.listdir(inputs)):
        days.setdefault(name[3:11], []).append(os.path.join(inputs, name))
    lists = []
    # Named like the tool's lists (sequelle-concat- and 8 characters): ffmpeg 5.1's memory use per
    # input, and so its speed, changes with the length of the paths it is given.
    for day, files in sorted(days.items()):
        listing = os.path.join(tempfile.gettempdir(), f"sequelle-concat-{day}")
        with open(listing, "w") as f:
            f.writelines(f"file '{path}'\n" for path in files)
        lists.append((day, listing))
    os.makedirs(target_folder, exist_ok=True)
    env = dict(os.environ, GLIBC_TUNABLES="glibc.malloc.trim_threshold=67108864:glibc.malloc.mmap_threshold=67108864")
    started = time.perf_counter()
    subprocess.run(pinned(cores, ["ffmpeg", "-version"]), check=True, stdout=subprocess.DEVNULL)
    pending = list(lists)
    lock = threading.Lock()

    def work():
        while True:
            with lock:
                if not pending:
                    return
                day, listing = pending.pop(0)
            subprocess.run(pinned(cores, ["ffmpeg", "-hide_banner", "-safe", "0", "-f", "concat", "-i", listing,
                                          "-c:v", "copy", "-c:a", "copy", "-f", "matroska",
                                          os.path.join(target_folder, f"{day}.mkv.tmp")]),
                           check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                           env=env)

    threads = [threading.Thread(target=work) for _ in range(at_once)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    took = time.perf_counter() - started
    for _, listing in lists:
        os.remove(listing)
    return took


def main(argv=None):
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--scratch", default="/tmp/sequelle-bench")
    parser.add_argument("--cores", default="0,1")
    args = parser.parse_args(argv)
    tool = os.path.abspath(os.path.join(args.build, "sequelle"))
    year = datasets.make_year(args.scratch)
    work = os.path.join(args.scratch, "backlog-work")
    cores = args.cores if shutil.which("taskset") else ""

    # Planning alone: the whole year, nothing probed but what a dry run shows.
    plans = []
    for _ in range(args.rounds):
        datasets.fresh_copy(year, work)
        plans.append(tool_run(cores, tool, ["-q", "-n", "-o", os.path.join(work, "out"), os.path.join(work, "in")]))
    sides = ["tool -j 1", "tool -j 2", "bare, one after the other", "bare, two at a time"]
    times = {side: [] for side in sides}
    peaks = {side: [] for side in sides[:2]}
    for round_ in range(args.rounds):
        for side in sides[round_ % len(sides):] + sides[:round_ % len(sides)]:
            datasets.fresh_copy(year, work)
            inputs = os.path.join(work, "in")
            out = os.path.join(work, "out")
            if side.startswith("tool"):
                jobs = side.split()[-1]
                took, peak, status = tool_run(cores, tool, ["-q", "-j", jobs, "-o", out, inputs])
                if status != 0:  # a day that failed would make the run look faster than it is
                    raise RuntimeError(f"{side} exited with {status}")
                times[side].append(took)
                peaks[side].append(peak)
            else:
                times[side].append(bare_run(cores, inputs, os.path.join(out, "bare"), 1 if "one" in side else 2))
    shutil.rmtree(work, ignore_errors=True)

    med = {side: statistics.median(times[side]) for side in sides}
    print(f"backlog, a camera's year (365 days x 144 segments, 52,560 files), on cores {cores or 'all'}, "
          f"{args.rounds} rounds, medians:")
    print(f"  planning (-q -n): {statistics.median(p[0] for p in plans):.1f} s, peak {max(p[1] for p in plans):.1f} MiB")
    for side in sides:
        line = f"  {side}: {med[side]:.1f} s"
        if side in peaks:
            line += f", the tool's peak resident memory {max(peaks[side]):.1f} MiB (goal <= 64)"
        print(line)
    print(f"  -j 1 against the bare concats one after the other: {med['tool -j 1'] / med['bare, one after the other']:.3f}x "
          f"(goal <= 1.03)")
    print(f"  -j 2 against -j 1: {med['tool -j 2'] / med['tool -j 1']:.3f}x (goal <= 0.65; the bare concats two at a "
          f"time against one after the other: {med['bare, two at a time'] / med['bare, one after the other']:.3f}x)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
