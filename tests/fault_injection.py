#!/usr/bin/env python3
"""Kills the tool and its ffmpeg with SIGKILL at many points of a run over several days (one of
them appended to an existing target, sources deleted with -d), reruns the tool to completion
after each kill, and checks that no recording was lost: every source segment's frames are in a
target, or the source or its ".old" file still exists. Duplicates (a segment merged twice) are
allowed and counted.

Usage: fault_injection.py TOOL [--points N] [--keep]
"""
import argparse
import collections
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

DAYS = {"20240718": 4, "20240719": 3, "20240720": 3}
PREVIOUS = 2  # segments of 2024-07-18 merged by an earlier run


def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, **kw)


def make_segment(path, index):
    # A colour of its own for every segment, so that its frames can be found in a target.
    color = "0x%02x%02x%02x" % ((index * 67) % 256, (index * 151 + 40) % 256, (index * 29 + 90) % 256)
    run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", f"color=c={color}:s=160x120:r=5:d=2",
         "-f", "lavfi", "-i", "sine=f=440:r=8000:d=2", "-c:v", "libx264", "-preset", "ultrafast", "-g", "5",
         "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "16k", "-f", "mp4", path], check=True)


def frame_hashes(path):
    out = run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:v:0", "-f", "framemd5", "-"]).stdout
    return [line.split(b",")[-1].strip() for line in out.splitlines() if line and not line.startswith(b"#")]


def name(day, minute):
    start = f"{day}{8 + minute // 60:02d}{minute % 60:02d}00"
    end = f"{day}{8 + (minute + 10) // 60:02d}{(minute + 10) % 60:02d}00"
    return f"01_{start}_{end}.mp4"


def build_pristine(root, tool):
    rec = os.path.join(root, "rec")
    out = os.path.join(root, "out")
    os.makedirs(rec)
    segments = {}  # file name -> frame hashes
    index = 0
    earlier = os.path.join(root, "earlier")
    os.makedirs(earlier)
    for minute in range(PREVIOUS):
        path = os.path.join(earlier, name("20240718", minute * 10))
        make_segment(path, index)
        segments[os.path.basename(path)] = frame_hashes(path)
        index += 1
    done = run([tool, "-d", "-o", out, earlier])
    assert done.returncode == 0, done.stdout.decode(errors="replace")
    shutil.rmtree(earlier)
    for day, count in DAYS.items():
        for i in range(count):
            minute = (i + (PREVIOUS if day == "20240718" else 0)) * 10
            path = os.path.join(rec, name(day, minute))
            make_segment(path, index)
            segments[os.path.basename(path)] = frame_hashes(path)
            index += 1
    distinct = {tuple(h) for h in segments.values()}
    assert len(distinct) == len(segments), "segments are not distinguishable by their frames"
    return segments


def run_until_killed(tool, work, trigger):
    """Runs the tool on `work` and kills its process group at `trigger`: ("line", n) after the
    n-th output line, or ("time", seconds)."""
    proc = subprocess.Popen([tool, "-d", "-o", os.path.join(work, "out"), os.path.join(work, "rec")],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                            start_new_session=True)
    kind, value = trigger
    killed = False
    if kind == "time":
        try:
            proc.wait(timeout=value)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            killed = True
        proc.stdout.read()
    else:
        seen = 0
        for _ in iter(proc.stdout.readline, b""):
            seen += 1
            if seen == value:
                os.killpg(proc.pid, signal.SIGKILL)
                killed = True
                break
        proc.stdout.read()
    proc.wait()
    return killed


def finish(tool, work):
    for _ in range(4):
        done = run([tool, "-d", "-o", os.path.join(work, "out"), os.path.join(work, "rec")])
        if done.returncode != 0:
            raise RuntimeError("rerun failed: " + done.stdout.decode(errors="replace"))
        if "请通过参数指定要合并的文件或文件夹！" in done.stdout.decode(errors="replace"):
            return
    raise RuntimeError("the reruns did not finish the job")


def check(work, segments):
    """Returns (lost, duplicated) segment names."""
    targets = []
    for folder, _, files in os.walk(os.path.join(work, "out")):
        targets += [os.path.join(folder, f) for f in files if f.endswith(".mkv")]
    counts = collections.Counter()
    for target in targets:
        counts.update(frame_hashes(target))
    lost, duplicated = [], []
    for seg, hashes in segments.items():
        need = collections.Counter(hashes)
        copies = min(counts[h] // n for h, n in need.items())
        src = os.path.join(work, "rec", seg)
        if copies == 0 and not os.path.exists(src) and not os.path.exists(src + ".old"):
            lost.append(seg)
        if copies >= 2:
            duplicated.append(seg)
    return lost, duplicated


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tool")
    parser.add_argument("--points", type=int, default=30)
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    tool = os.path.abspath(args.tool)
    if shutil.which("ffmpeg") is None:
        print("ffmpeg is missing: skipped")
        return 77

    root = tempfile.mkdtemp(prefix="sequelle-faults-")
    pristine = os.path.join(root, "pristine")
    segments = build_pristine(pristine, tool)
    # The check itself must see a loss: a source removed before it was merged.
    probe = os.path.join(root, "probe")
    shutil.copytree(pristine, probe, symlinks=True)
    os.remove(os.path.join(probe, "rec", name("20240719", 0)))
    assert check(probe, segments)[0] == [name("20240719", 0)], "the loss check cannot see a loss"
    shutil.rmtree(probe)

    # One uninterrupted run tells how many lines and how much time a whole run takes.
    work = os.path.join(root, "measure")
    shutil.copytree(pristine, work, symlinks=True)
    started = time.monotonic()
    whole = run([tool, "-d", "-o", os.path.join(work, "out"), os.path.join(work, "rec")])
    elapsed = time.monotonic() - started
    lines = whole.stdout.count(b"\n")
    assert not check(work, segments)[0], "an uninterrupted run lost recordings"
    banner = 16  # lines before the run does anything

    line_points = max(1, args.points * 2 // 3)
    time_points = args.points - line_points
    triggers = [("line", banner + 1 + i * (lines - banner) // line_points) for i in range(line_points)]
    triggers += [("time", elapsed * (i + 1) / (time_points + 1)) for i in range(time_points)]

    tried = killed_count = 0
    lost_total = []
    duplicate_trials = duplicate_segments = 0
    for trigger in triggers:
        work = os.path.join(root, "trial")
        shutil.rmtree(work, ignore_errors=True)
        shutil.copytree(pristine, work, symlinks=True)
        killed_count += run_until_killed(tool, work, trigger)
        finish(tool, work)
        lost, duplicated = check(work, segments)
        tried += 1
        if lost:
            print(f"LOST after kill at {trigger}: {lost}")
            lost_total += lost
            shutil.copytree(work, os.path.join(root, f"lost-{tried}"))
        if duplicated:
            duplicate_trials += 1
            duplicate_segments += len(duplicated)

    print(f"kill points tried: {tried} ({killed_count} landed before the run ended; whole run {elapsed:.2f} s, "
          f"{lines} lines)")
    print(f"recordings lost: {len(lost_total)}")
    print(f"duplicate segments seen: {duplicate_segments} (in {duplicate_trials} of {tried} trials)")
    if lost_total or args.keep:
        print(f"kept: {root}")
    else:
        shutil.rmtree(root)
    return 1 if lost_total else 0


if __name__ == "__main__":
    sys.exit(main())
