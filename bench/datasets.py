"""The benchmarks' data: folders of copies of one short segment, made once under the scratch
folder and reused, and fresh hard-link copies of them for each run."""
import datetime
import os
import shutil
import subprocess

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def sh(args, **kw):
    return subprocess.run(args, check=True, stdin=subprocess.DEVNULL, **kw)


def fixture_seed(seconds):
    """Makes the seed of a dataset: one short segment of the fixture script, at the given path."""
    def seed(path):
        folder = path + ".d"
        sh([os.path.join(ROOT, "tests/fixtures/make-segments"), "-d", str(seconds), folder, "h264-aac", "s.mp4"],
           stdout=subprocess.DEVNULL)
        shutil.move(os.path.join(folder, "s.mp4"), path)
        shutil.rmtree(folder)
    return seed


def make_dataset(scratch, label, make_seed, names):
    """A folder of copies of one segment under the given names, made once and reused."""
    folder = os.path.join(scratch, label)
    if os.path.exists(os.path.join(folder, ".complete")):
        return folder
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    seed = os.path.join(scratch, f"seed-{label}.mp4")
    make_seed(seed)
    for name in names:
        shutil.copyfile(seed, os.path.join(folder, name))  # real copies: distinct files
    open(os.path.join(folder, ".complete"), "w").close()
    return folder


def make_day(scratch):
    """48 segments of 30 s, 1280x720 H.264 at about 2 Mbit/s with AAC audio."""
    def seed(path):
        sh(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1280x720:r=25:d=30",
            "-f", "lavfi", "-i", "sine=f=440:r=48000:d=30", "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "2M",
            "-maxrate", "2M", "-bufsize", "4M", "-g", "50", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "64k",
            "-f", "mp4", path])
    names = [f"01_20240718{h:02d}{m:02d}00_20240718{h:02d}{m:02d}30.mp4" for h, m in (divmod(i * 30, 60) for i in range(48))]
    return make_dataset(scratch, "day", seed, names)


def make_tiny(scratch):
    """1000 segments of 1 s, all of one day."""
    seed = fixture_seed(1)
    names = [f"01_20240718{h:02d}{m:02d}00_20240718{h:02d}{m:02d}01.mp4" for h, m in (divmod(i, 60) for i in range(1000))]
    return make_dataset(scratch, "tiny", seed, names)


def make_year(scratch):
    """A camera's year: 365 days of 144 segments of 10 minutes each, named so (the media is a
    1 s seed: what is measured is the tool's work per source), distinct copies of it."""
    seed = fixture_seed(1)
    names = []
    first = datetime.date(2023, 1, 1)
    for day in range(365):
        date = first + datetime.timedelta(days=day)
        for i in range(144):
            start = datetime.datetime(date.year, date.month, date.day) + datetime.timedelta(minutes=10 * i)
            end = start + datetime.timedelta(minutes=10)
            names.append(f"01_{start:%Y%m%d%H%M%S}_{end:%Y%m%d%H%M%S}.mp4")
    return make_dataset(scratch, "year", seed, names)


def fresh_copy(data, work):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    sh(["cp", "-al", data, os.path.join(work, "in")])
    os.remove(os.path.join(work, "in", ".complete"))
    os.makedirs(os.path.join(work, "out"))


