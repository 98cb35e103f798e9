#!/usr/bin/env bash
# The Windows zip as a user meets it: made from this build's sequelle.exe, unzipped into an
# empty folder, and run under Wine from another folder on a camera folder, with no ffmpeg
# anywhere but in the zip (no WINEPATH, Windows' own folders only). The day file must hold every
# packet of the segments, checked with the host's ffprobe. Then the zip's nightly job runs on
# the nightly.conf beside it: its log holds the run's lines and its exit status is the tool's.
#
# Usage: windows_zip_test.sh SOURCE_DIR BUILD_DIR   (exit 77: zip, unzip, wine or ffprobe missing)
set -uo pipefail

source=$(readlink -f -- "$1")
build=$(readlink -f -- "$2")
for program in zip unzip wine ffmpeg ffprobe; do
  command -v "$program" >/dev/null || { echo "SKIP: $program is missing"; exit 77; }
done
scratch=$(mktemp -d "${TMPDIR:-/tmp}/windows-zip-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# The first program on a stopped Wine server starts Wine's services, which outlive it in sessions
# of their own and hold its standard error: started by a program inside $(...) below, they would
# keep that capture open for as long as the server runs, the other tests' programs too. So a
# program of this test's own, its output elsewhere, keeps the server and services up until the
# test ends (its input closes with the test).
mkfifo "$scratch/wine-keeper"
WINEDEBUG=-all wine cmd <"$scratch/wine-keeper" >/dev/null 2>&1 &
exec 8>"$scratch/wine-keeper"
trap 'exec 8>&-; wait; rm -rf "$scratch"' EXIT
WINEDEBUG=-all wine cmd /c exit </dev/null >/dev/null 2>&1

fail() { echo "FAIL: $*" >&2; exit 1; }

"$source/scripts/windows-package.sh" "$build" "$scratch/package" >"$scratch/package.log" 2>&1 ||
  { cat "$scratch/package.log" >&2; fail "the zip could not be made"; }
mkdir "$scratch/unzipped"
unzip -q "$scratch/package/sequelle-windows-x64.zip" -d "$scratch/unzipped" || fail "the zip does not unzip"
tool=$scratch/unzipped/sequelle-windows-x64/sequelle.exe
[[ -f $tool && -f $scratch/unzipped/sequelle-windows-x64/ffmpeg.exe ]] || fail "sequelle.exe or ffmpeg.exe is not in the zip"

# The texts a Windows user opens (and cmd.exe reads) end every line in CR LF.
for text in README.md README-Windows.txt nightly.conf sequelle-nightly.cmd; do
  awk '!/\r$/ { bad = 1; exit } END { exit bad }' "$scratch/unzipped/sequelle-windows-x64/$text" ||
    fail "$text has a line that does not end in CR LF"
done

# A camera's folder of a day, with a blank and Chinese characters in its name.
cams="$scratch/录像/前门 1"
"$source/tests/fixtures/make-segments" series "$cams" h264-aac date 20240718080000 3 >/dev/null ||
  fail "the segments could not be made"
touch -d '2024-07-18 12:00' "$cams"/*.mp4

mkdir "$scratch/elsewhere"
output=$(cd "$scratch/elsewhere" && env -u WINEPATH WINEDEBUG=-all wine "$tool" -o "$(winepath -w "$scratch/out" 2>/dev/null)" \
  "$(winepath -w "$cams" 2>/dev/null)" 2>&1)
status=$?
[[ $status == 0 ]] || fail "the unzipped tool exited with $status: $output"
day=$scratch/out/2024-07/18.mkv
[[ -f $day ]] || fail "no day file: $output"
one=$(ffprobe -v error -count_packets -select_streams v -show_entries stream=nb_read_packets -of csv=p=0 \
  "$(ls "$cams"/*.old | head -n 1)")
all=$(ffprobe -v error -count_packets -select_streams v -show_entries stream=nb_read_packets -of csv=p=0 "$day")
[[ $all == $((3 * one)) ]] || fail "the day file holds $all video packets, not 3 × $one"
echo "the unzipped tool merged 3 segments ($all video packets) with its own ffmpeg.exe"

# The nightly job. Wine's cmd.exe reads a file in its ANSI code page whatever chcp says, so the
# folder named here is plain ASCII (on Windows, chcp 65001 makes it read UTF-8).
folder=$scratch/unzipped/sequelle-windows-x64
night="$scratch/cams/back door"
"$source/tests/fixtures/make-segments" series "$night" h264-aac date 20240719080000 2 >/dev/null ||
  fail "the segments could not be made"
nightly() {  # CONFIGURATION_LINES... ; runs the job, leaves its status in $status and log in $log
  printf '%s\r\n' "# made by the test" "$@" >"$folder/nightly.conf"
  rm -rf "$folder/logs"
  (cd "$scratch/elsewhere" && env -u WINEPATH WINEDEBUG=-all wine cmd /c "$(winepath -w "$folder/sequelle-nightly.cmd" 2>/dev/null)" \
    >/dev/null 2>&1)
  status=$?
  log=$(cat "$folder"/logs/sequelle-*.log 2>/dev/null)
}
nightly "output=$(winepath -w "$scratch/nightly-out" 2>/dev/null)" "options=-d -ie" "" "$(winepath -w "$night" 2>/dev/null)"
[[ $status == 0 ]] || fail "the nightly job exited with $status: $log"
grep -q "=> 本次合并：成功 1 天，失败 0 天，1 处录像缺口，共合并 2 个视频" <<<"$log" || fail "the log lacks the run's summary: $log"
grep -q "===== exit status 0 =====" <<<"$log" || fail "the log lacks the exit status: $log"
[[ -f $scratch/nightly-out/2024-07/19.mkv ]] || fail "the nightly job made no day file: $log"
[[ -z $(ls "$night") ]] || fail "the nightly job (-d) left its sources: $(ls "$night")"
# prune=: the .old files the first run left, which its day file holds whole, go. The folder
# holds nothing new, which the night reports with status 1.
ascii="$scratch/cams/front"
mkdir -p "$ascii" && cp -p "$cams"/*.old "$ascii"/
nightly "output=$(winepath -w "$scratch/out" 2>/dev/null)" "prune=0" "$(winepath -w "$ascii" 2>/dev/null)"
[[ $status == 1 ]] || fail "the pruning night exited with $status: $log"
grep -q "，清理 3 个旧文件（.old），释放 " <<<"$log" || fail "the log lacks what was pruned: $log"
[[ -z $(ls "$ascii") ]] || fail "the nightly job (prune=0) left old copies: $(ls "$ascii")"
nightly "$(winepath -w "$night" 2>/dev/null)"
[[ $status == 2 ]] || fail "a configuration without output= gave $status, not 2: $log"
grep -q "output= is missing" <<<"$log" || fail "the log does not say what is missing: $log"
echo "the nightly job merged 2 segments and logged the run"
