#!/usr/bin/env bash
# The Windows zip as a user meets it: made from this build's sequelle.exe, unzipped into an
# empty folder, and run under Wine from another folder on a camera folder, with no ffmpeg
# anywhere but in the zip (no WINEPATH, Windows' own folders only). The day file must hold every
# packet of the segments, checked with the host's ffprobe.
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

fail() { echo "FAIL: $*" >&2; exit 1; }

"$source/scripts/windows-package.sh" "$build" "$scratch/package" >"$scratch/package.log" 2>&1 ||
  { cat "$scratch/package.log" >&2; fail "the zip could not be made"; }
mkdir "$scratch/unzipped"
unzip -q "$scratch/package/sequelle-windows-x64.zip" -d "$scratch/unzipped" || fail "the zip does not unzip"
tool=$scratch/unzipped/sequelle-windows-x64/sequelle.exe
[[ -f $tool && -f $scratch/unzipped/sequelle-windows-x64/ffmpeg.exe ]] || fail "sequelle.exe or ffmpeg.exe is not in the zip"

# A camera's folder of a day, with a blank and Chinese characters in its name.
cams="$scratch/录像/前门 1"
"$source/tests/fixtures/make-segments" series "$cams" h264-aac date 20240718080000 3 >/dev/null ||
  fail "the segments could not be made"
touch -d '2024-07-18 12:00' "$cams"/*.mp4

mkdir "$scratch/elsewhere"
output=$(cd "$scratch/elsewhere" && env -u WINEPATH WINEDEBUG=-all wine "$tool" -o "$(winepath -w "$scratch/out")" \
  "$(winepath -w "$cams")" 2>&1)
status=$?
[[ $status == 0 ]] || fail "the unzipped tool exited with $status: $output"
day=$scratch/out/2024-07/18.mkv
[[ -f $day ]] || fail "no day file: $output"
one=$(ffprobe -v error -count_packets -select_streams v -show_entries stream=nb_read_packets -of csv=p=0 \
  "$(ls "$cams"/*.old | head -n 1)")
all=$(ffprobe -v error -count_packets -select_streams v -show_entries stream=nb_read_packets -of csv=p=0 "$day")
[[ $all == $((3 * one)) ]] || fail "the day file holds $all video packets, not 3 × $one"
echo "the unzipped tool merged 3 segments ($all video packets) with its own ffmpeg.exe"
