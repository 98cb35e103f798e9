#!/usr/bin/env python3
"""What the record of a month file costs when one segment is appended to it.

Usage: bench/month_append.py BUILD_DIR [--pairs N] [--scratch DIR]

A month file of one-minute segments lists 44,640 recordings and has as many chapters. The
tool's month file here is made by the tool itself from a few real segments; its record and
chapters are then replaced (stream copy) by a record of 44,640 entries spread over its media.
Side by side, the tool appends one new segment of the same format (-gm) to that file and to
the same file without any record; the difference is what reading the old record and writing the
new one adds. Runs alternate between the two sides; the figures are medians.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ENTRIES = 31 * 1440
SEGMENT = "01_20240731235900_20240801000000.mp4"  # the last minute of July


def sh(args, **kw):
    return subprocess.run(args, check=True, stdin=subprocess.DEVNULL, **kw)


def ffmetadata_of_month(duration_us):
    """A record of ENTRIES one-minute recordings, their chapters spread evenly over the media."""
    step = duration_us // (ENTRIES + 1)
    entries, chapters = [], []
    for i in range(ENTRIES):
        day, minute = divmod(i, 1440)
        hour, minute = divmod(minute, 60)
        start = f"202407{day + 1:02d}{hour:02d}{minute:02d}00"
        name = f"01_{start}_{start}.mp4"
        digest = f"{(i * 2654435761) % (1 << 64):016x}" * 4
        entries.append(f"{i * step} {7500000 + i} {digest} {name}")
        chapters.append(f"[CHAPTER]\nTIMEBASE=1/1000000\nSTART={i * step}\nEND={(i + 1) * step}\n"
                        f"title=2024-07-{day + 1:02d} {hour:02d}:{minute:02d}:00\n")
    return (";FFMETADATA1\ncreation_time=2024-07-01T00:00:00Z\nSEQUELLE_RECORD=1/" + "/".join(entries) + "\n"
            + "".join(chapters))


def duration_us(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path],
                         check=True, stdout=subprocess.PIPE, text=True).stdout
    return int(float(out) * 1e6)


def make_month(tool, scratch):
    """month-plain.mkv (no record) and month-record.mkv (44,640 entries), made once."""
    folder = os.path.join(scratch, "month")
    done = os.path.join(folder, ".complete")
    if os.path.exists(done):
        return folder
    shutil.rmtree(folder, ignore_errors=True)
    rec = os.path.join(folder, "rec")
    sh([os.path.join(ROOT, "tests/fixtures/make-segments"), "series", "-d", "20", rec, "h264-aac", "date",
        "20240701000000", "30", "86400"], stdout=subprocess.DEVNULL)
    sh([os.path.join(ROOT, "tests/fixtures/make-segments"), "-d", "20", folder, "h264-aac", SEGMENT],
       stdout=subprocess.DEVNULL)
    out = os.path.join(folder, "out")
    sh([tool, "-gm", "-d", "-o", out, rec], stdout=subprocess.DEVNULL)
    made = os.path.join(out, "2024-07.mkv")
    sh(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", made, "-map", "0", "-map_metadata", "-1", "-map_chapters",
        "-1", "-c", "copy", "-f", "matroska", os.path.join(folder, "month-plain.mkv")])
    meta = os.path.join(folder, "month.meta")
    with open(meta, "w") as f:
        f.write(ffmetadata_of_month(duration_us(made)))
    sh(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", made, "-f", "ffmetadata", "-i", meta, "-map", "0",
        "-map_metadata", "1", "-map_chapters", "1", "-c", "copy", "-f", "matroska",
        os.path.join(folder, "month-record.mkv")])
    os.remove(meta)
    shutil.rmtree(out)
    open(done, "w").close()
    return folder


def timed_append(tool, folder, month, work):
    """Seconds (wall, CPU of the tool and its children) of appending the new segment to `month`."""
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "out"))
    os.makedirs(os.path.join(work, "rec"))
    shutil.copyfile(os.path.join(folder, month), os.path.join(work, "out", "2024-07.mkv"))
    shutil.copyfile(os.path.join(folder, SEGMENT), os.path.join(work, "rec", SEGMENT))
    before = os.times()
    started = time.perf_counter()
    run = subprocess.run([tool, "-gm", "-o", os.path.join(work, "out"), os.path.join(work, "rec")],
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    wall = time.perf_counter() - started
    after = os.times()
    output = run.stdout.decode(errors="replace")
    if run.returncode != 0 or "二次合并完成" not in output:
        raise RuntimeError(f"the append to {month} did not go through:\n{output[-3000:]}")
    return wall, (after.children_user - before.children_user) + (after.children_system - before.children_system)


def main(argv=None):
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--pairs", type=int, default=5)
    parser.add_argument("--scratch", default="/tmp/sequelle-bench")
    args = parser.parse_args(argv)
    tool = os.path.abspath(os.path.join(args.build, "sequelle"))
    folder = make_month(tool, args.scratch)
    work = os.path.join(args.scratch, "month-work")
    times = {"month-plain.mkv": [], "month-record.mkv": []}
    for pair in range(args.pairs):
        order = list(times) if pair % 2 == 0 else list(reversed(times))
        for month in order:
            times[month].append(timed_append(tool, folder, month, work))
    shutil.rmtree(work, ignore_errors=True)

    def median(month, which):
        return statistics.median(t[which] for t in times[month]) * 1000

    plain_wall, record_wall = median("month-plain.mkv", 0), median("month-record.mkv", 0)
    plain_cpu, record_cpu = median("month-plain.mkv", 1), median("month-record.mkv", 1)
    print(f"append one segment to a month file: with a record of {ENTRIES} entries and chapters "
          f"{record_wall:.0f} ms (CPU {record_cpu:.0f} ms), to the same file without a record {plain_wall:.0f} ms "
          f"(CPU {plain_cpu:.0f} ms): the record's reading and writing add {record_wall - plain_wall:+.0f} ms "
          f"(CPU {record_cpu - plain_cpu:+.0f} ms); {args.pairs} pairs")
    return 0


if __name__ == "__main__":
    sys.exit(main())
