#!/usr/bin/env python3
"""Speed and memory figures of the tool, side by side with ffmpeg alone and find.

Usage: bench/run.py BUILD_DIR [--pairs N] [--scratch DIR]
The data is made once under the scratch folder (default /tmp/sequelle-bench) and reused. Each
merge run works on a fresh hard-link copy of its inputs, made outside the timing, so the
renames do not consume them. Runs alternate between the two sides; the figure is the median
of the paired ratios.
"""
import argparse
import json
import os
import re
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import backlog
import month_append
from datasets import ROOT, fixture_seed, fresh_copy, make_dataset, make_day, make_tiny, sh

def timed(args):
    started = time.perf_counter()
    subprocess.run(args, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - started


def children_cpu():
    """CPU seconds of all finished child processes (and theirs) so far."""
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def capture_merge_command(tool, data, scratch):
    """Runs the tool once through a wrapper that keeps what it hands ffmpeg: the arguments, the
    environment it adds, and every input file (the concat list with its chapters, a record file).
    Returns (arguments, extra environment, kept folder)."""
    work = os.path.join(scratch, "work")
    fresh_copy(data, work)
    kept = os.path.join(scratch, "kept")
    shutil.rmtree(kept, ignore_errors=True)
    os.makedirs(os.path.join(kept, "bin"))
    wrapper = os.path.join(kept, "bin", "ffmpeg")
    real = shutil.which("ffmpeg")
    with open(wrapper, "w") as f:
        f.write(f"""#!/usr/bin/env python3
import json, os, shutil, sys
if sys.argv[1:] != ["-version"]:
    args = sys.argv[1:]
    for i, arg in enumerate(args[:-1]):
        if arg == "-i":
            # A name as long as the tool's own (sequelle-concat-XXXXXX): ffmpeg's speed on a
            # long list depends on it.
            name = os.path.basename(args[i + 1])
            copy = os.path.join(os.path.dirname(args[i + 1]), name[:-6] + "bench1")
            shutil.copyfile(args[i + 1], copy)
            args[i + 1] = copy
    with open({os.path.join(kept, "args.json")!r}, "w") as f:
        json.dump({{"args": args, "tunables": os.environ.get("GLIBC_TUNABLES")}}, f)
os.execv({real!r}, [{real!r}] + sys.argv[1:])
""")
    os.chmod(wrapper, 0o755)
    env = dict(os.environ, PATH=os.path.join(kept, "bin") + ":" + os.environ["PATH"])
    env.pop("GLIBC_TUNABLES", None)
    subprocess.run([tool, "-o", os.path.join(work, "out"), os.path.join(work, "in")], check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, env=env)
    with open(os.path.join(kept, "args.json")) as f:
        captured = json.load(f)
    extra = {"GLIBC_TUNABLES": captured["tunables"]} if captured["tunables"] else {}
    return captured["args"], extra, kept


def compare_merge(label, tool, data, scratch, pairs):
    """Four runs a round, in rotating order, each on a fresh copy of the inputs:
    the tool; the tool with ffmpeg's heap left as glibc tunes it (any GLIBC_TUNABLES of the
    user's stops the tool from setting its own); ffmpeg -version plus ffmpeg running the tool's
    exact merge command (its list with chapters, the record, the target, the environment); and
    ffmpeg -version plus a bare concat of the same files (no chapters, no record), with ffmpeg's
    heap tuned as the tool tunes it. Every side runs the check of ffmpeg the tool makes first,
    and every ffmpeg of the tool's and of the compared sides is tuned alike."""
    exact_args, exact_env, kept = capture_merge_command(tool, data, scratch)
    work = os.path.join(scratch, "work")
    base_env = {k: v for k, v in os.environ.items() if k != "GLIBC_TUNABLES"}
    sides = ["tool", "untuned", "exact", "bare"]
    times = {side: [] for side in sides}
    for round_ in range(pairs):
        order = sides[round_ % len(sides):] + sides[:round_ % len(sides)]
        for side in order:
            fresh_copy(data, work)
            inputs = os.path.join(work, "in")
            # The target and the list are named like the tool's: ffmpeg 5.1's memory use per
            # input file, and so its speed, changes with the length of these paths.
            target = os.path.join(work, "out", "2024-07", "18.mkv.tmp")
            if side in ("tool", "untuned"):
                env = dict(base_env, GLIBC_TUNABLES="glibc.malloc.check=0") if side == "untuned" else base_env
                started = time.perf_counter()
                subprocess.run([tool, "-o", os.path.join(work, "out"), inputs], check=True, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, env=env)
                times[side].append(time.perf_counter() - started)
                continue
            os.makedirs(os.path.dirname(target))
            if side == "exact":
                runs = [(["ffmpeg", "-version"], base_env),
                        (["ffmpeg"] + exact_args[:-1] + [target], dict(base_env, **exact_env))]
            else:
                listing = os.path.join(tempfile.gettempdir(), "sequelle-concat-bench0")
                with open(listing, "w") as f:
                    for name in sorted(os.listdir(inputs)):
                        f.write(f"file '{os.path.join(inputs, name)}'\n")
                runs = [(["ffmpeg", "-version"], base_env),
                        (["ffmpeg", "-hide_banner", "-safe", "0", "-f", "concat", "-i", listing, "-c:v", "copy",
                          "-c:a", "copy", "-f", "matroska", target], dict(base_env, **exact_env))]
            started = time.perf_counter()
            for args, env in runs:
                subprocess.run(args, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, env=env)
            times[side].append(time.perf_counter() - started)
            if side == "bare":
                os.remove(listing)
    shutil.rmtree(work, ignore_errors=True)
    shutil.rmtree(kept, ignore_errors=True)
    for i, arg in enumerate(exact_args[:-1]):
        if arg == "-i" and exact_args[i + 1].endswith("bench1"):
            os.remove(exact_args[i + 1])

    def ratio(a, b):
        return statistics.median(x / y for x, y in zip(times[a], times[b]))

    ms = {side: statistics.median(times[side]) * 1000 for side in sides}
    print(f"{label}: tool {ms['tool']:.1f} ms; ffmpeg -version + the tool's exact command {ms['exact']:.1f} ms; "
          f"ffmpeg -version + bare concat {ms['bare']:.1f} ms ({pairs} rounds, medians)")
    print(f"  the tool's own cost: {ratio('tool', 'exact'):.3f}x (tool / version + exact command, median of paired "
          f"ratios; goal <= 1.03)")
    print(f"  the cost of the features: {ratio('tool', 'bare'):.3f}x (tool / version + bare concat, both tuned)")
    print(f"  ffmpeg's heap tuning: the tool {ms['tool']:.1f} ms tuned, {ms['untuned']:.1f} ms untuned "
          f"({ratio('tool', 'untuned'):.3f}x)")


def own_cost(label, tool, data, scratch, runs):
    """The tool alone: a stand-in ffmpeg replays, at once, what the real one wrote for this merge,
    so what is timed is the tool's own work (start, plan, list, reading and showing the output,
    renames) plus two starts of a tiny shell script."""
    work = os.path.join(scratch, "work")
    fresh_copy(data, work)
    inputs = os.path.join(work, "in")
    listing = os.path.join(work, "list")
    with open(listing, "w") as f:
        for name in sorted(os.listdir(inputs)):
            f.write(f"file '{os.path.join(inputs, name)}'\n")
    replay = os.path.join(scratch, "replay.err")
    merged = os.path.join(scratch, "replay.mkv")
    with open(replay, "wb") as err:
        subprocess.run(["ffmpeg", "-hide_banner", "-y", "-safe", "0", "-f", "concat", "-i", listing, "-c:v", "copy",
                        "-c:a", "copy", "-f", "matroska", merged], check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
    stand_in = os.path.join(scratch, "replay-bin")
    os.makedirs(stand_in, exist_ok=True)
    # The stand-in leaves a link to the real merge at the target, which passes the tool's check.
    with open(os.path.join(stand_in, "ffmpeg"), "w") as f:
        f.write(f'#!/bin/sh\n[ "$1" = -version ] && exit 0\nfor a; do t=$a; done\ncat \'{replay}\' >&2\n'
                f'ln \'{merged}\' "$t"\n')
    os.chmod(os.path.join(stand_in, "ffmpeg"), 0o755)
    env = dict(os.environ, PATH=stand_in + ":" + os.environ["PATH"])
    times = []
    for _ in range(runs):
        fresh_copy(data, work)
        started = time.perf_counter()
        subprocess.run([tool, "-o", os.path.join(work, "out"), os.path.join(work, "in")], check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, env=env)
        times.append(time.perf_counter() - started)
    shutil.rmtree(work, ignore_errors=True)
    os.remove(merged)
    print(f"{label}, the tool's own cost (stand-in ffmpeg replaying the real output): median "
          f"{statistics.median(times) * 1000:.1f} ms of {runs} runs")


def probe_figures(build, label, data, scratch):
    """Probing every segment and checking the merged file, timed on their own."""
    listing = os.path.join(scratch, "probe.list")
    with open(listing, "w") as f:
        for name in sorted(n for n in os.listdir(data) if n.endswith(".mp4")):
            f.write(f"file '{os.path.join(data, name)}'\n")
    merged = os.path.join(scratch, "probe-merged.mkv")
    sh(["ffmpeg", "-nostdin", "-v", "error", "-y", "-safe", "0", "-f", "concat", "-i", listing, "-c", "copy", "-f",
        "matroska", merged])
    out = subprocess.run([os.path.join(build, "sequelle_bench"), "--probe", data, merged], check=True,
                         stdout=subprocess.PIPE, text=True).stdout.strip()
    os.remove(merged)
    os.remove(listing)
    print(f"{label}, {out}")


def plan_figures(build, scratch):
    tree = os.path.join(scratch, "tree")
    bench = os.path.join(build, "sequelle_bench")
    out = subprocess.run([bench, "--tree", tree, "--benchmark_filter=BM_Plan", "--benchmark_repetitions=5",
                          "--benchmark_report_aggregates_only=true"], check=True, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, text=True).stdout
    median = re.search(r"BM_Plan\S*_median\s+([\d.]+) ms", out)
    plan_ms = float(median.group(1))
    finds = [timed(["find", tree, "-iname", "*.mp4"]) * 1000 for _ in range(7)]
    find_ms = statistics.median(finds)
    print(f"planning 110,000 files (103,300 *.mp4, 100,000 dated): {plan_ms:.1f} ms; find -iname '*.mp4': "
          f"{find_ms:.1f} ms; ratio {plan_ms / find_ms:.2f}")
    memory = subprocess.run([bench, "--tree", tree, "--plan-memory"], check=True, stdout=subprocess.PIPE,
                            text=True).stdout.strip()
    print(memory)


def writer_scan_figures(build):
    """One look for programs that still write the sources, as a day's merge makes it."""
    for count in (1000, 52560):
        out = subprocess.run([os.path.join(build, "sequelle_bench"), "--writers", str(count)], check=True,
                             stdout=subprocess.PIPE, text=True).stdout.strip()
        print(out)


def disposal_figure(tool, scratch):
    """10,000 sources of one day (real 0.4 s segments: the tool checks what it merges), merged by
    a stand-in ffmpeg that puts a merge made once beforehand in place: the whole run bounds the
    probing, the check and the renames."""
    seed = fixture_seed(0.4)
    names = []
    for i in range(10000):
        h, rest = divmod(i, 600)
        m, s = divmod(rest, 10)
        names.append(f"01_20240718{h:02d}{m:02d}{s:02d}_20240718{h:02d}{m:02d}{s:02d}.mp4")
    data = make_dataset(scratch, "dispose", seed, names)
    merged = os.path.join(scratch, "dispose-merged.mkv")
    if not os.path.exists(merged):
        listing = os.path.join(scratch, "dispose.list")
        with open(listing, "w") as f:
            for name in names:
                f.write(f"file '{os.path.join(data, name)}'\n")
        sh(["ffmpeg", "-nostdin", "-v", "error", "-y", "-safe", "0", "-f", "concat", "-i", listing, "-c", "copy", "-f",
            "matroska", merged])
        os.remove(listing)
    work = os.path.join(scratch, "dispose-work")
    fresh_copy(data, work)
    os.makedirs(os.path.join(work, "bin"))
    fake = os.path.join(work, "bin", "ffmpeg")
    with open(fake, "w") as f:
        f.write(f'#!/bin/sh\n[ "$1" = -version ] && exit 0\nfor a; do t=$a; done\nln \'{merged}\' "$t"\n')
    os.chmod(fake, 0o755)
    env = dict(os.environ, PATH=os.path.join(work, "bin") + ":" + os.environ["PATH"])
    started = time.perf_counter()
    subprocess.run([tool, "-o", os.path.join(work, "out"), os.path.join(work, "in")], check=True,
                   stdout=subprocess.DEVNULL, env=env)
    total = time.perf_counter() - started
    renamed = sum(1 for n in os.listdir(os.path.join(work, "in")) if n.endswith(".old"))
    shutil.rmtree(work)
    print(f"disposal: {renamed} sources renamed; the whole run (plan, probing, stand-in merge, check, renames) took "
          f"{total * 1000:.0f} ms")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--pairs", type=int, default=7)
    parser.add_argument("--scratch", default="/tmp/sequelle-bench")
    args = parser.parse_args()
    tool = os.path.abspath(os.path.join(args.build, "sequelle"))
    os.makedirs(args.scratch, exist_ok=True)
    plan_figures(args.build, args.scratch)
    writer_scan_figures(args.build)
    disposal_figure(tool, args.scratch)
    day = make_day(args.scratch)
    tiny = make_tiny(args.scratch)
    probe_figures(args.build, "camera day", day, args.scratch)
    probe_figures(args.build, "1000 tiny segments", tiny, args.scratch)
    compare_merge("camera day (48 x 30 s, 720p)", tool, day, args.scratch, args.pairs)
    own_cost("camera day", tool, day, args.scratch, args.pairs)
    compare_merge("1000 tiny segments of one day", tool, tiny, args.scratch, args.pairs)
    own_cost("1000 tiny segments", tool, tiny, args.scratch, args.pairs)
    month_append.main([args.build, "--pairs", str(max(3, args.pairs // 2)), "--scratch", args.scratch])
    backlog.main([args.build, "--scratch", args.scratch])
    return 0


if __name__ == "__main__":
    sys.exit(main())
