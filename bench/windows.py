#!/usr/bin/env python3
"""The Windows build under Wine, side by side with the cross-built ffmpeg.exe alone.

Usage: bench/windows.py [--pairs N] [--scratch DIR] [--zip ZIP]   (after `make windows`)

For the camera day and the 1000 tiny segments of bench/run.py (made once under the scratch
folder), runs in alternating order: sequelle.exe from the Windows zip merging the day, and
ffmpeg.exe -version plus ffmpeg.exe's bare concat of the same files, both under Wine with the
cross-built ffmpeg.exe. Wine is not Windows: this only shows that nothing on the Windows path is
grossly slower than ffmpeg itself. Each run works on a fresh hard-link copy of the inputs.

It also counts what the tool asks of the file system for each source (Wine's trace of its own
NtCreateFile and rename calls, the tool's process alone), since under Wine each open costs about
half a millisecond: the opens of a source's name, and the renames, per source.
"""
import argparse
import collections
import os
import re
import shutil
import statistics
import subprocess
import sys
import time
import zipfile

import datasets

ROOT = datasets.ROOT
DEPS_BIN = os.path.join(ROOT, "build-windows", "deps", "bin")
ZIP = os.path.join(ROOT, "build-windows", "sequelle-windows-x64.zip")


def windows_path(path):
    """The Linux path as Wine's drive Z: shows it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine_env():
    # ffmpeg.exe is found on Wine's PATH; Wine's own messages stay quiet.
    return dict(os.environ, WINEDEBUG="-all", WINEPATH=windows_path(DEPS_BIN))


def unpack_tool(scratch, zip_path):
    folder = os.path.join(scratch, "windows-tool")
    shutil.rmtree(folder, ignore_errors=True)
    with zipfile.ZipFile(zip_path) as archive:
        archive.extractall(folder)
    return os.path.join(folder, "sequelle-windows-x64", "sequelle.exe")


def timed(args, env):
    started = time.perf_counter()
    subprocess.run(args, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   env=env)
    return time.perf_counter() - started


def build_pipe_run(scratch):
    """bench/pipe_run_win32.c, built once: runs a command with its output read through Windows
    pipes, as the tool reads ffmpeg's."""
    exe = os.path.join(scratch, "pipe_run.exe")
    source = os.path.join(ROOT, "bench", "pipe_run_win32.c")
    if not os.path.exists(exe) or os.path.getmtime(exe) < os.path.getmtime(source):
        subprocess.run(["x86_64-w64-mingw32-gcc", "-municode", "-O2", "-static", "-o", exe, source], check=True)
    return exe


def compare(label, tool, data, scratch, pairs, goal):
    """Three sides in rotating order, each on a fresh copy of the inputs: the tool; ffmpeg.exe
    -version and the bare concat, their output into the null device; and the same two with their
    output read through Windows pipes, as the tool reads ffmpeg's (under Wine each write into a
    pipe costs a call of Wine's server, and ffmpeg writes a line at a time)."""
    work = os.path.join(scratch, "work")
    env = wine_env()
    ffmpeg = os.path.join(DEPS_BIN, "ffmpeg.exe")
    pipe_run = build_pipe_run(scratch)
    sides = ["tool", "bare", "piped"]
    times = {side: [] for side in sides}
    for round_ in range(pairs):
        for side in sides[round_ % 3:] + sides[:round_ % 3]:
            datasets.fresh_copy(data, work)
            inputs = os.path.join(work, "in")
            if side == "tool":
                times[side].append(timed(["wine", tool, "-o", windows_path(os.path.join(work, "out")),
                                          windows_path(inputs)], env))
                continue
            listing = os.path.join(work, "list.txt")
            with open(listing, "w", newline="") as f:
                for name in sorted(os.listdir(inputs)):
                    f.write(f"file '{windows_path(os.path.join(inputs, name))}'\r\n")
            target = os.path.join(work, "out", "2024-07", "18.mkv.tmp")
            os.makedirs(os.path.dirname(target))
            commands = [["-version"],
                        ["-hide_banner", "-safe", "0", "-f", "concat", "-i", windows_path(listing), "-c:v", "copy",
                         "-c:a", "copy", "-f", "matroska", windows_path(target)]]
            started = time.perf_counter()
            for args in commands:
                if side == "bare":
                    argv = ["wine", ffmpeg] + args
                else:
                    argv = ["wine", pipe_run, windows_path(ffmpeg), subprocess.list2cmdline(["ffmpeg.exe"] + args)]
                subprocess.run(argv, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, env=env)
            times[side].append(time.perf_counter() - started)
    shutil.rmtree(work, ignore_errors=True)
    ratios = [t / b for t, b in zip(times["tool"], times["bare"])]
    piped = [t / b for t, b in zip(times["tool"], times["piped"])]
    ms = {side: statistics.median(times[side]) * 1000 for side in sides}
    print(f"{label}, under Wine: sequelle.exe {ms['tool']:.1f} ms, ffmpeg.exe -version + bare concat {ms['bare']:.1f} ms, "
          f"median paired ratio {statistics.median(ratios):.3f} (goal <= {goal:.2f}; ratios "
          f"{', '.join(f'{r:.3f}' for r in ratios)})")
    print(f"  the same two with their output read through pipes: {ms['piped']:.1f} ms; the tool against them "
          f"{statistics.median(piped):.3f}")


def count_file_calls(tool, data, scratch, sources=20):
    """Opens of each source's name and renames, per source, by the tool's own process."""
    work = os.path.join(scratch, "calls")
    datasets.fresh_copy(data, work)
    inputs = os.path.join(work, "in")
    names = sorted(os.listdir(inputs))
    for name in names[sources:]:
        os.remove(os.path.join(inputs, name))
    names = names[:sources]
    env = dict(wine_env(), WINEDEBUG="+pid,trace+file")
    trace = subprocess.run(["wine", tool, "-o", windows_path(os.path.join(work, "out")), windows_path(inputs)],
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env,
                           check=True).stderr.decode("utf-8", "replace").splitlines()
    shutil.rmtree(work, ignore_errors=True)
    # The first process to trace is the tool; ffmpeg.exe, its child, has a number of its own.
    line_pid = re.compile(r"^([0-9a-f]+):[0-9a-f]+:trace:file:(\w+)")
    tool_pid = None
    opens = collections.Counter()
    renames = 0
    for line in trace:
        match = line_pid.match(line)
        if not match:
            continue
        tool_pid = tool_pid or match.group(1)
        if match.group(1) != tool_pid:
            continue
        if match.group(2) == "NtCreateFile":
            for name in names:
                if name + '"' in line:
                    opens[name] += 1
        elif match.group(2) == "NtSetInformationFile" and line.rstrip().endswith(",0x0000000a)"):
            renames += 1
    # One rename more than the sources: the merged file taking the day file's name.
    print(f"file calls per source (tool's own, {sources} sources): opens {sum(opens.values()) / sources:.1f}, "
          f"renames {(renames - 1) / sources:.1f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pairs", type=int, default=5)
    parser.add_argument("--scratch", default="/tmp/sequelle-bench")
    parser.add_argument("--zip", default=ZIP, help="another build's zip, to compare")
    args = parser.parse_args()
    if not os.path.exists(args.zip):
        print("bench/windows.py: build the zip first (make windows)", file=sys.stderr)
        return 1
    os.makedirs(args.scratch, exist_ok=True)
    tool = unpack_tool(args.scratch, args.zip)
    # Wine's first start in a new prefix takes about 20 s: not part of any figure.
    subprocess.run(["wine", "cmd", "/c", "exit"], env=wine_env(), stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    compare("camera day (48 x 30 s, 720p)", tool, datasets.make_day(args.scratch), args.scratch, args.pairs, 1.10)
    tiny = datasets.make_tiny(args.scratch)
    compare("1000 tiny segments of one day", tool, tiny, args.scratch, args.pairs, 1.60)
    count_file_calls(tool, tiny, args.scratch)
    return 0


if __name__ == "__main__":
    sys.exit(main())
