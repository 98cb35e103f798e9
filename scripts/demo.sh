#!/usr/bin/env bash
# Makes a small camera folder (two days, both name forms) under demo/ and merges it.
set -euo pipefail
tool=${1:-build/sequelle}
root=$(cd "$(dirname "$0")/.." && pwd)
demo=$root/demo
segments=$root/tests/fixtures/make-segments

rm -rf "$demo"
mkdir -p "$demo/rec/cam1" "$demo/rec/cam2"
export MAKE_SEGMENTS_CACHE=$demo/.cache
# Day one: date-form names; day two: seconds-form names (local time decides the day).
"$segments" series -d 3 "$demo/rec/cam1" h264-aac date 20240718080000 4 600 01 >/dev/null
"$segments" series -d 3 "$demo/rec/cam2" h264-aac secs "$(date -d '2024-07-19 09:00:00' +%s)" 3 600 >/dev/null
rm -rf "$MAKE_SEGMENTS_CACHE"

echo "Sample recordings:"
(cd "$demo" && find rec -type f | sort | sed 's/^/  /')
echo
"$tool" -o "$demo/out" "$demo/rec"
echo
echo "Merged files:"
(cd "$demo" && find out -type f | sort | sed 's/^/  /')
if command -v ffprobe >/dev/null; then
  for f in $(cd "$demo" && find out -type f | sort); do
    printf '  %s: %s s\n' "$f" "$(ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$demo/$f")"
  done
fi
echo "Sources now end in .old:"
(cd "$demo" && find rec -type f | sort | sed 's/^/  /')
