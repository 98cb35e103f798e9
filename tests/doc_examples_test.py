#!/usr/bin/env python3
"""Runs every example of the README, the manual page and nightly.conf as written, on real
segments in a temporary folder, and checks what it does.

An example is a command line that runs sequelle (README: a line of a fenced block that begins
with "sequelle " or "$ sequelle "; the manual page: a line of an .EX block that does) or an
example configuration of the nightly job (README: a fenced block that begins with "output=";
the manual page: such an .EX block; nightly.conf: the lines after "# Example:"), which runs
through packaging/sequelle-nightly. Each example has its row in ROWS: the tree of segments it
is about, the run that comes before it if any (an example that shows a day file needs one to make
it), and what it must leave behind (exit status, the day files and the video packets each holds,
what became of the sources). Its absolute paths are moved below the temporary folder
(/srv/video -> TMP/srv/video). The lines a README example shows after its command must be in
the tool's output (the amount written and the time taken of the summary line aside). An
example without a row fails the test, and so does a row whose example the documents no longer
give.

The segment names that the README's "Segment names" and the manual page's SEGMENT NAMES give
must be the same in both, and the tool must date each of them.

Usage: doc_examples_test.py SOURCE_DIR SEQUELLE   (exit 77: ffmpeg or ffprobe is missing)
"""
import datetime
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
from dataclasses import dataclass

FRAMES_PER_SECOND = 5  # of tests/fixtures/make-segments
# The files' modification time: long after the recordings, so none looks still being written.
WRITTEN = datetime.datetime(2024, 7, 20, 12, 0, tzinfo=datetime.timezone.utc).timestamp()
# The --name-pattern of the documents' example, also used to date the names they list.
PATTERN = r"(?<dd>\d\d)\.(?<MM>\d\d)\.(?<yyyy>\d{4})_(?<HH>\d\d)\.(?<mm>\d\d)\.(?<ss>\d\d)"


@dataclass(frozen=True)
class Segments:
    folder: str  # below the temporary folder, as the example names it without its leading /
    names: tuple
    seconds: int = 2  # of media; two cameras' recordings differ in length, or they would be copies
    kind: str = "h264-aac"
    sources: str = ""  # what becomes of these, when it is not what becomes of the row's sources


@dataclass(frozen=True)
class Row:
    example: tuple  # the command's words, or the configuration's lines
    tree: tuple  # of Segments
    status: int
    day_files: dict  # below the temporary folder: the video packets each holds
    sources: str  # "kept", "renamed" (.old) or "deleted"
    before: tuple = ()  # commands (as `words` gives them) run on the tree before the example


def words(command):
    return ("command",) + tuple(shlex.split(command))


def configuration(text):
    return ("configuration",) + tuple(line.strip() for line in text.strip().splitlines())


def date_names(start, count, prefix="01_", step=600):
    """Consecutive 10-minute recordings in the first form: 01_20240718080000_20240718081000.mp4,
    each starting `step` seconds after the one before."""
    first = datetime.datetime.strptime(start, "%Y%m%d%H%M%S")
    names = []
    for i in range(count):
        begins = first + datetime.timedelta(seconds=step * i)
        ends = begins + datetime.timedelta(minutes=10)
        names.append(f"{prefix}{begins:%Y%m%d%H%M%S}_{ends:%Y%m%d%H%M%S}.mp4")
    return tuple(names)


def packets(seconds, count=1):
    return FRAMES_PER_SECOND * seconds * count


# Two cameras that record at the same times, one folder per day each, each recording starting
# where the one before it ends (the documents' run names no gap).
TWO_CAMERAS_ONE_DAY = (
    Segments("srv/video/cam1/2024-07-18", date_names("20240718080000", 48, step=2), seconds=2),
    Segments("srv/video/cam2/2024-07-18", date_names("20240718080000", 48, step=3), seconds=3),
)
ONE_CAMERA = (Segments("srv/video/cam1", date_names("20240718080000", 3)),)
# Three 10-minute recordings, from 08:00, 08:10 and 08:40: a gap of 20 minutes.
PAUSED_CAMERA = (Segments("srv/video/cam1", date_names("20240718080000", 2) + date_names("20240718084000", 1),
                          seconds=600),)

ROWS = [
    Row(words("sequelle -q -o /srv/merged /srv/video/cam1 /srv/video/cam2"),
        TWO_CAMERAS_ONE_DAY, status=1, day_files={}, sources="kept"),
    Row(words('sequelle -q -d -o /srv/merged -f "{camera}/yyyy-MM/dd" /srv/video/cam1 /srv/video/cam2'),
        TWO_CAMERAS_ONE_DAY, status=0,
        day_files={"srv/merged/cam1/2024-07/18.mkv": packets(2, 48),
                   "srv/merged/cam2/2024-07/18.mkv": packets(3, 48)},
        sources="deleted"),
    Row(words("sequelle -o /srv/video/merged /srv/video/cam1"),
        ONE_CAMERA, status=0, day_files={"srv/video/merged/2024-07/18.mkv": packets(2, 3)}, sources="renamed"),
    Row(words("sequelle -n -o /srv/video/merged /srv/video/cam1"),
        ONE_CAMERA, status=0, day_files={}, sources="kept"),
    Row(words('sequelle -gm -d -t mp4 -f "{camera}/yyyy-MM" -o /srv/video/merged /srv/video/cam1 /srv/video/cam2'),
        (Segments("srv/video/cam1", date_names("20240718080000", 3) + date_names("20240719080000", 3), seconds=2),
         Segments("srv/video/cam2", date_names("20240718080000", 3) + date_names("20240719080000", 3), seconds=3)),
        status=0,
        day_files={"srv/video/merged/cam1/2024-07.mp4": packets(2, 6),
                   "srv/video/merged/cam2/2024-07.mp4": packets(3, 6)},
        sources="deleted"),
    # Berlin is two hours east of the UTC the test runs in: 21:50 UTC is 23:50 on the 17th
    # there, 22:00 UTC midnight. The segment of 22:10 cannot be opened: left out, so status 1.
    Row(words("sequelle --zone Europe/Berlin -ie -o /srv/video/merged /srv/video/cam1"),
        (Segments("srv/video/cam1", ("10M00S_1721253000.mp4", "10M00S_1721253600.mp4", "10M00S_1721254800.mp4")),
         Segments("srv/video/cam1", ("10M00S_1721254200.mp4",), kind="garbage")),
        status=1,
        day_files={"srv/video/merged/2024-07/17.mkv": packets(2), "srv/video/merged/2024-07/18.mkv": packets(2, 2)},
        sources="renamed"),
    # A night's merge that also clears what an earlier run merged and renamed: the .old files
    # were last written on 2024-07-20, more than 30 days ago.
    Row(words("sequelle --prune-old 30 -o /srv/video/merged /srv/video"),
        (Segments("srv/video/cam1", date_names("20240718080000", 3), sources="deleted"),
         Segments("srv/video/cam2", date_names("20240719080000", 2), seconds=3)),
        status=0,
        day_files={"srv/video/merged/2024-07/18.mkv": packets(2, 3), "srv/video/merged/2024-07/19.mkv": packets(3, 2)},
        sources="renamed", before=(words("sequelle -o /srv/video/merged /srv/video/cam1"),)),
    # Three days side by side: each merged as alone.
    Row(words("sequelle -j 2 -o /srv/video/merged /srv/video"),
        (Segments("srv/video/cam1", date_names("20240718080000", 3) + date_names("20240719080000", 2)
                  + date_names("20240720080000", 2)),),
        status=0,
        day_files={"srv/video/merged/2024-07/18.mkv": packets(2, 3), "srv/video/merged/2024-07/19.mkv": packets(2, 2),
                   "srv/video/merged/2024-07/20.mkv": packets(2, 2)},
        sources="renamed"),
    Row(words(f"sequelle --name-pattern '{PATTERN}' -o /srv/video/merged /srv/video/garage"),
        (Segments("srv/video/garage",
                  ("18.07.2024_08.05.00.mp4", "18.07.2024_08.15.00.mp4", "19.07.2024_08.05.00.mp4")),),
        status=0,
        day_files={"srv/video/merged/2024-07/18.mkv": packets(2, 2), "srv/video/merged/2024-07/19.mkv": packets(2)},
        sources="renamed"),
    # The notice's command is only checked by the job itself: the night runs as without it.
    Row(configuration("""
            output=/srv/video/merged
            notify=/usr/bin/mail -s sequelle-failed root
            /srv/video/cam1
            """),
        ONE_CAMERA, status=0, day_files={"srv/video/merged/2024-07/18.mkv": packets(2, 3)}, sources="renamed"),
    # Midnight in Shanghai is 16:00 UTC of the day before: without the zone, the front door's
    # recordings would go into a file of the 17th.
    Row(configuration("""
            output=/srv/video/merged
            format={camera}/yyyy-MM/dd
            zone=Asia/Shanghai
            options=-d -ie -t mkv
            /srv/video/cam1
            /srv/video/front door
            """),
        (Segments("srv/video/cam1", date_names("20240718080000", 3), seconds=2),
         Segments("srv/video/front door", ("10M00S_1721232000.mp4", "10M00S_1721232600.mp4"), seconds=3)),
        status=0,
        day_files={"srv/video/merged/cam1/2024-07/18.mkv": packets(2, 3),
                   "srv/video/merged/front door/2024-07/18.mkv": packets(3, 2)},
        sources="deleted"),
    Row(words("sequelle -q --gap 300 -o /srv/video/merged /srv/video/cam1"),
        PAUSED_CAMERA, status=0, day_files={"srv/video/merged/2024-07/18.mkv": packets(600, 3)}, sources="renamed"),
    Row(words("sequelle -q --show /srv/video/merged/2024-07/18.mkv"),
        PAUSED_CAMERA, status=0, day_files={"srv/video/merged/2024-07/18.mkv": packets(600, 3)}, sources="renamed",
        before=(words("sequelle -q -o /srv/video/merged /srv/video/cam1"),)),
]


@dataclass
class Found:
    example: tuple
    where: str  # file:line
    shown: list  # the output lines the documents show after the command


# --- reading the documents -------------------------------------------------------------------

COMMAND = re.compile(r"^(?:\$ )?(?:[A-Z_]+=\S+ )*sequelle ")


def is_synopsis(text):
    """sequelle [-o <folder>] ... and sequelle -h | --help: the usage, not an example."""
    split = text.split()
    return len(split) > 1 and (split[1].startswith("[") or "|" in split)


def read_blocks(path, lines, opens, closes, unroff=lambda line: line):
    """The examples of the blocks of `lines` that `opens` begins and `closes` ends."""
    found = []
    block = None
    for number, line in enumerate(lines, 1):
        if block is None:
            if opens(line):
                block = []
            continue
        if not closes(line):
            block.append((number, unroff(line)))
            continue
        if block and block[0][1].startswith("output="):
            found.append(Found(configuration("\n".join(text for _, text in block)), f"{path}:{block[0][0]}", []))
        current = None
        i = 0
        while i < len(block):
            number, text = block[i]
            if COMMAND.match(text):
                while text.endswith("\\") and i + 1 < len(block):
                    i += 1
                    text = text[:-1] + " " + block[i][1].strip()
                if not is_synopsis(text.removeprefix("$ ")):
                    current = Found(words(text.removeprefix("$ ")), f"{path}:{number}", [])
                    found.append(current)
                else:
                    current = None
            elif current is not None and text.strip():
                current.shown.append(text.strip())
            i += 1
        block = None
    return found


def unroff(line):
    for escape, text in (("\\-", "-"), ("\\e", "\\"), ("\\(aq", "'"), ("\\(dq", '"'), ("\\&", "")):
        line = line.replace(escape, text)
    return line


def read_examples(source):
    readme = os.path.join(source, "README.md")
    page = os.path.join(source, "packaging", "sequelle.1")
    conf = os.path.join(source, "packaging", "nightly.conf")
    found = read_blocks("README.md", read_lines(readme), lambda line: line.lstrip().startswith("```"),
                        lambda line: line.lstrip().startswith("```"))
    found += read_blocks("sequelle.1", read_lines(page), lambda line: line == ".EX", lambda line: line == ".EE", unroff)
    conf_lines = read_lines(conf)
    start = conf_lines.index("# Example:") + 1
    example = []
    while start < len(conf_lines) and conf_lines[start].startswith("#   "):
        example.append(conf_lines[start][1:])
        start += 1
    found.append(Found(configuration("\n".join(example)), "nightly.conf", []))
    return found


def read_lines(path):
    with open(path, encoding="utf-8") as f:
        return f.read().splitlines()


def section_names(lines, begins, ends, names_of):
    """The segment names (ending in .mp4, holding a digit) of a document's section."""
    names = set()
    inside = False
    for line in lines:
        if begins(line):
            inside = True
        elif inside and ends(line):
            break
        elif inside:
            names.update(name for name in names_of(line) if name.lower().endswith(".mp4") and re.search("[0-9]", name[:-4]))
    return names


def documented_names(source):
    readme = section_names(read_lines(os.path.join(source, "README.md")), lambda line: line == "### Segment names",
                           lambda line: line.startswith("#"), lambda line: re.findall(r"`([^`]+)`", line))

    def roff_words(line):
        if not line.startswith("."):
            return line.split()
        try:
            return shlex.split(unroff(line).split(None, 1)[1]) if " " in line else []
        except ValueError:
            return []

    page = section_names(read_lines(os.path.join(source, "packaging", "sequelle.1")),
                         lambda line: line == '.SH "SEGMENT NAMES"', lambda line: line.startswith(".SH"), roff_words)
    return readme, page


# --- running them ----------------------------------------------------------------------------

class Check:
    def __init__(self):
        self.failures = 0
        self.passes = 0

    def that(self, condition, message):
        if condition:
            self.passes += 1
        else:
            self.failures += 1
            print("FAIL: " + message, file=sys.stderr)
        return condition


def run(argv, **kw):
    return subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, **kw)


def make_tree(source, scratch, root, tree):
    """Makes the segments of `tree` below `root`, with the media made once in `scratch`; returns
    their paths."""
    made = []
    for segments in tree:
        made_now = run([os.path.join(source, "tests", "fixtures", "make-segments"), "-d", str(segments.seconds),
                        os.path.join(root, segments.folder), segments.kind, *segments.names],
                       env=dict(os.environ, MAKE_SEGMENTS_CACHE=os.path.join(scratch, "media")))
        if made_now.returncode != 0:
            raise RuntimeError("make-segments failed: " + made_now.stdout)
        made += made_now.stdout.splitlines()
    for path in made:
        os.utime(path, (WRITTEN, WRITTEN))
    return made


def below(root, path):
    return root + path if path.startswith("/") else path


def run_example(source, tool, root, example):
    env = dict(os.environ, TZ="UTC")
    if example[0] == "configuration":
        # The wrapper runs the sequelle of <prefix>/bin beside its <prefix>/lib/sequelle.
        prefix = os.path.join(root, "prefix")
        os.makedirs(os.path.join(prefix, "lib", "sequelle"))
        os.makedirs(os.path.join(prefix, "bin"))
        wrapper = os.path.join(prefix, "lib", "sequelle", "sequelle-nightly")
        shutil.copy(os.path.join(source, "packaging", "sequelle-nightly"), wrapper)
        os.symlink(os.path.abspath(tool), os.path.join(prefix, "bin", "sequelle"))
        config = os.path.join(root, "nightly.conf")
        with open(config, "w", encoding="utf-8") as f:
            for line in example[1:]:
                key, sep, value = line.partition("=")
                f.write((key + sep + below(root, value) if key == "output" else below(root, line)) + "\n")
        output = [line.partition("=")[2] for line in example[1:] if line.startswith("output=")][0]
        return run([wrapper, config], env=env), below(root, output)
    argv = list(example[1:])
    while "=" in argv[0]:
        name, _, value = argv.pop(0).partition("=")
        env[name] = value
    argv = [tool] + [below(root, word) for word in argv[1:]]
    output = argv[argv.index("-o") + 1] if "-o" in argv else None  # --show writes nothing
    return run(argv, env=env), output


def screen_lines(output):
    """What a terminal would show at the end: each line as its last carriage return left it."""
    return [re.sub(r"\x1b\[[0-9;]*[A-Za-z]", "", line.split("\r")[-1]).strip() for line in output.split("\n")]


def comparable(line):
    # The summary line's amount written and time taken are those of the documents' own run.
    return line.split("写入")[0] if line.startswith("=> 本次合并：") else line


def video_packets(path):
    probed = run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                  "stream=nb_read_packets", "-of", "csv=p=0", path])
    return int(probed.stdout.strip()) if probed.returncode == 0 and probed.stdout.strip().isdigit() else None


def check_row(check, source, tool, scratch, number, row, shown):
    root = os.path.join(scratch, f"example{number}")
    name = " ".join(row.example[1:]) if row.example[0] == "command" else "configuration " + " | ".join(row.example[1:])
    segments = [(path, part.sources or row.sources) for part in row.tree
                for path in make_tree(source, scratch, root, (part,))]
    output = None  # where the day files are: the example's own output folder, else the last one before it
    for command in row.before:
        earlier, output = run_example(source, tool, root, command)
        check.that(earlier.returncode == 0, f"{name}: the command before it failed:\n{earlier.stdout}")
    ran, shown_output = run_example(source, tool, root, row.example)
    output = shown_output or output
    said = f"\n--- output of: {name}\n{ran.stdout}"
    check.that(ran.returncode == row.status, f"{name}: exit status {ran.returncode}, expected {row.status}{said}")

    written = set()
    for folder, _, files in os.walk(output):
        written.update(os.path.relpath(os.path.join(folder, f), root) for f in files if f.endswith((".mkv", ".mp4")))
    check.that(written == set(row.day_files), f"{name}: day files {sorted(written)}, expected {sorted(row.day_files)}")
    for day_file, expected in row.day_files.items():
        got = video_packets(os.path.join(root, day_file))
        check.that(got == expected, f"{name}: {day_file} holds {got} video packets, expected {expected}")

    for path, expected in segments:
        state = {(True, False): "kept", (False, True): "renamed", (False, False): "deleted"}.get(
            (os.path.exists(path), os.path.exists(path + ".old")), "kept and renamed")
        check.that(state == expected, f"{name}: {path} was {state}, expected {expected}")

    screen = {comparable(line) for line in screen_lines(ran.stdout)}
    for line in shown:
        if line in ("...", "…") or line.startswith("帧数:"):
            continue
        expected = comparable(re.sub(r"(?<![\w/])/srv/", root + "/srv/", line))
        check.that(expected in screen, f"{name}: the documents show a line the run does not print: {line}{said}")


def check_names(check, source, tool, scratch):
    readme, page = documented_names(source)
    check.that(len(readme) >= 10, f"README's 'Segment names' gives only {sorted(readme)}")
    check.that(readme == page, "the README gives names the manual page does not: "
               f"{sorted(readme - page)}; the manual page gives names the README does not: {sorted(page - readme)}")
    # In Berlin's zone every seconds-form name of the documents is of the 18th.
    for number, name in enumerate(sorted(readme | page)):
        folder = os.path.join(scratch, "names", f"n{number}")
        make_tree(source, scratch, scratch, (Segments(os.path.relpath(os.path.join(folder, os.path.dirname(name)), scratch),
                                             (os.path.basename(name),), seconds=1),))
        planned = run([tool, "-n", "-q", "--zone", "Europe/Berlin", "--name-pattern", PATTERN, "-f",
                       "{camera}/yyyy-MM/dd", "-o", os.path.join(scratch, "names-out"), folder])
        check.that(planned.returncode == 0 and "/2024-07/18.mkv" in planned.stdout,
                   f"the documented name {name} is not dated to 2024-07-18:\n{planned.stdout}")


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    source, tool = sys.argv[1], os.path.abspath(sys.argv[2])
    for program in ("ffmpeg", "ffprobe"):
        if shutil.which(program) is None:
            print(f"{program} not found: skipped")
            return 77
    check = Check()
    found = read_examples(source)
    rows = {row.example: row for row in ROWS}
    check.that(len(rows) == len(ROWS), "two rows for one example")
    for example in found:
        check.that(example.example in rows, f"{example.where}: an example without a row in ROWS: {example.example}")
    documented = {example.example for example in found}
    for row in ROWS:
        check.that(row.example in documented, f"a row whose example the documents do not give: {row.example}")

    scratch = tempfile.mkdtemp(prefix="doc-examples.")
    for number, row in enumerate(ROWS):
        if row.example not in documented:
            continue
        shown = [line for example in found if example.example == row.example for line in example.shown]
        check_row(check, source, tool, scratch, number, row, shown)
    check_names(check, source, tool, scratch)

    if check.failures:
        print(f"scratch folder kept: {scratch}", file=sys.stderr)
        print(f"{check.passes} passed, {check.failures} failed")
        return 1
    shutil.rmtree(scratch)
    print(f"{check.passes} passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
