#!/usr/bin/env python3
"""Kills the tool and its ffmpeg with SIGKILL at many points of a run over several days (one of
them appended to an existing target), with and without -d, reruns the tool to completion after
each kill, and checks that every recording is in the day files exactly once: no source
segment's frames are missing from the targets unless the source or its ".old" file still
exists (lost), and none are there twice (duplicated).

Kill points: after evenly spread output lines, at evenly spread times, and at the moments that
matter most: inside an append, right after a merged file is renamed into place, and during the
disposal of the sources.

With --wine the tool is a Windows build run under Wine, which finds ffmpeg.exe on the Windows
PATH given with --windows-path; the kill then ends the tool the way a power cut or Task Manager's
"End task" does on Windows, with no handler run. The segments are made and checked with the
host's ffmpeg either way.

With --jobs N the killed runs merge N days side by side (-j N); the reruns too.

Usage: fault_injection.py TOOL [--points N] [--keep] [--jobs N] [--wine --windows-path DIR]
"""
import argparse
import collections
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

DAYS = {"20240718": 4, "20240719": 3, "20240720": 3}
PREVIOUS = 2  # segments of 2024-07-18 merged by an earlier run

# How the tool is started: the Linux build directly; a Windows build under Wine, with its paths in
# the form Wine's drive Z: gives them.
LAUNCH = {"prefix": [], "path": lambda path: path, "env": None}
# More options for the runs that are killed (--jobs: days side by side).
EXTRA = []


def use_wine(windows_path_folder):
    """Returns a Wine program that keeps Wine's server and services up until its input is closed."""
    def windows_path(path):
        return "Z:" + os.path.abspath(path).replace("/", "\\")
    LAUNCH["prefix"] = ["wine"]
    LAUNCH["path"] = windows_path
    LAUNCH["env"] = dict(os.environ, WINEDEBUG="-all", WINEPATH=windows_path(windows_path_folder))
    # The first program on a stopped Wine server starts Wine's services (services.exe,
    # winedevice.exe), which outlive it in sessions of their own and hold its standard error. A
    # killed run that started them would leave its pipe open for as long as any Wine program runs
    # (the other tests'), and reading it to its end would never end. So a program of this test's
    # own, its output elsewhere, keeps the server and its services up for the whole test, started
    # outside the process groups that the kills end.
    keeper = subprocess.Popen(["wine", "cmd"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, start_new_session=True, env=LAUNCH["env"])
    subprocess.run(["wine", "cmd", "/c", "exit"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, env=LAUNCH["env"])
    return keeper


def tool_command(tool, *args):
    return LAUNCH["prefix"] + [tool] + list(args)


# A run of the tool here takes a second or two; one that has not ended in this time hangs.
HANG = 600


def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, **kw)


def run_tool(args):
    """Runs the tool to its end; raises with what it printed if it hangs."""
    try:
        return run(args, env=LAUNCH["env"], timeout=HANG)
    except subprocess.TimeoutExpired as hung:
        raise RuntimeError(f"the tool did not end in {HANG} s: {args}\n"
                           + (hung.stdout or b"").decode(errors="replace")) from None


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
    done = run_tool(tool_command(tool, "-d", "-o", LAUNCH["path"](out), LAUNCH["path"](earlier)))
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


def tool_args(tool, work, delete):
    return tool_command(tool, *EXTRA, *(["-d"] if delete else []), "-o", LAUNCH["path"](os.path.join(work, "out")),
                        LAUNCH["path"](os.path.join(work, "rec")))


def run_until_killed(tool, work, trigger, delete):
    """Runs the tool on `work` and kills its process group at `trigger`: ("line", n) after the
    n-th output line, ("text", (text, seconds)) that long after the first line starting with
    text, or ("time", seconds)."""
    proc = subprocess.Popen(tool_args(tool, work, delete), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            stdin=subprocess.DEVNULL, start_new_session=True, env=LAUNCH["env"])
    # A run that hangs before its trigger is ended here and reported.
    hung = threading.Event()

    def end_hung_run():
        hung.set()
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    watchdog = threading.Timer(HANG, end_hung_run)
    watchdog.start()
    kind, value = trigger
    killed = False
    try:
        if kind == "time":
            try:
                proc.wait(timeout=value)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                killed = True
        else:
            seen = 0
            for line in iter(proc.stdout.readline, b""):
                seen += 1
                if kind == "line" and seen == value or \
                        kind == "text" and line.decode(errors="replace").startswith(value[0]):
                    if kind == "text":
                        time.sleep(value[1])
                    os.killpg(proc.pid, signal.SIGKILL)
                    killed = True
                    break
        # What the run would still print is not needed, and is not read to its end: a program
        # that outlives the kill may hold the pipe.
        proc.stdout.close()
        proc.wait()
    finally:
        watchdog.cancel()
    if hung.is_set():
        raise RuntimeError(f"the run to be killed at {trigger} hung for {HANG} s")
    return killed


def finish(tool, work, delete):
    for _ in range(4):
        done = run_tool(tool_args(tool, work, delete))
        text = done.stdout.decode(errors="replace")
        # A folder left without any MP4 file is news for a night (exit 1), and
        # here it only means that every recording has been merged.
        emptied = "指定的文件夹中没有找到任何 MP4 文件" in text and "失败 0 天" in text
        if done.returncode != 0 and not (done.returncode == 1 and emptied):
            raise RuntimeError("rerun failed: " + text)
        if emptied or "请通过参数指定要合并的文件或文件夹！" in text:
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
    parser.add_argument("--points", type=int, default=60)
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("--wine", action="store_true")
    parser.add_argument("--windows-path")
    parser.add_argument("--jobs", type=int, default=1, help="days merged side by side (-j)")
    args = parser.parse_args()
    if args.jobs > 1:
        EXTRA.extend(["-j", str(args.jobs)])
    tool = os.path.abspath(args.tool)
    if shutil.which("ffmpeg") is None:
        print("ffmpeg is missing: skipped")
        return 77
    if args.wine:
        if shutil.which("wine") is None or not args.windows_path:
            print("wine, and a folder with ffmpeg.exe, are needed: skipped")
            return 77
        keeper = use_wine(args.windows_path)
        try:
            return kill_and_check(tool, args)
        finally:
            keeper.stdin.close()
            keeper.wait()
    return kill_and_check(tool, args)


def kill_and_check(tool, args):
    root = tempfile.mkdtemp(prefix="sequelle-faults-")
    if not args.wine:
        # A killed run cannot remove its temporary files (the concat lists): they stay in the
        # trial's own folder, which goes with it, not in the machine's.
        os.mkdir(os.path.join(root, "tmp"))
        LAUNCH["env"] = dict(os.environ, TMPDIR=os.path.join(root, "tmp"))
    pristine = os.path.join(root, "pristine")
    segments = build_pristine(pristine, tool)
    # The check itself must see a loss (a source removed before it was merged) and a duplicate
    # (a day merged twice).
    probe = os.path.join(root, "probe")
    shutil.copytree(pristine, probe, symlinks=True)
    os.remove(os.path.join(probe, "rec", name("20240719", 0)))
    shutil.copy(os.path.join(probe, "out", "2024-07", "18.mkv"), os.path.join(probe, "out", "twice.mkv"))
    assert check(probe, segments) == ([name("20240719", 0)], [name("20240718", 0), name("20240718", 10)]), \
        "the check cannot see a loss or a duplicate"
    shutil.rmtree(probe)

    # One uninterrupted run each way tells how many lines and how much time a whole run takes.
    whole = {}
    for delete in (True, False):
        work = os.path.join(root, "measure")
        shutil.rmtree(work, ignore_errors=True)
        shutil.copytree(pristine, work, symlinks=True)
        started = time.monotonic()
        output = run_tool(tool_args(tool, work, delete)).stdout
        whole[delete] = (time.monotonic() - started, output.count(b"\n"))
        assert check(work, segments) == ([], []), "an uninterrupted run lost or duplicated recordings"
    banner = 16  # lines before the run does anything

    # Half of the points each way; of each half, the moments that matter most, then evenly
    # spread lines and times.
    triggers = []
    for delete in (True, False):
        elapsed, lines = whole[delete]
        disposal = "- 正在删除源文件" if delete else "- 正在重命名源文件"
        chosen = [("text", ("- 已存在原始合并文件，二次合并！", 0)),      # the append starts
                  ("text", ("- 已存在原始合并文件，二次合并！", 0.15)),   # inside the append
                  ("text", ("- 二次合并完成！", 0)),                      # before the day file is replaced
                  ("text", (disposal, 0)),                               # right after the rename into place
                  ("text", ("  - ", 0))]                                 # inside the disposal
        count = args.points // 2
        spread = max(0, count - len(chosen))
        line_points = spread * 2 // 3
        time_points = spread - line_points
        points = chosen[:count]
        points += [("line", banner + 1 + i * (lines - banner) // max(1, line_points)) for i in range(line_points)]
        points += [("time", elapsed * (i + 1) / (time_points + 1)) for i in range(time_points)]
        triggers += [(delete, point) for point in points]

    tried = killed_count = 0
    lost_total, duplicated_total = [], []
    for delete, trigger in triggers:
        work = os.path.join(root, "trial")
        shutil.rmtree(work, ignore_errors=True)
        shutil.copytree(pristine, work, symlinks=True)
        killed_count += run_until_killed(tool, work, trigger, delete)
        finish(tool, work, delete)
        lost, duplicated = check(work, segments)
        tried += 1
        mode = "-d" if delete else "rename"
        if lost:
            print(f"LOST after kill at {trigger} ({mode}): {lost}")
            lost_total += lost
        if duplicated:
            print(f"DUPLICATED after kill at {trigger} ({mode}): {duplicated}")
            duplicated_total += duplicated
        if lost or duplicated:
            shutil.copytree(work, os.path.join(root, f"failed-{tried}"))

    print(f"kill points tried: {tried}, half with -d ({killed_count} landed before the run ended; whole run "
          f"{whole[True][0]:.2f} s and {whole[True][1]} lines with -d, {whole[False][0]:.2f} s and "
          f"{whole[False][1]} lines without)")
    print(f"recordings lost: {len(lost_total)}")
    print(f"recordings duplicated: {len(duplicated_total)}")
    failed = bool(lost_total or duplicated_total)
    if failed or args.keep:
        print(f"kept: {root}")
    else:
        shutil.rmtree(root)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
