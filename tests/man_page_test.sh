#!/usr/bin/env bash
# Checks the manual page: groff renders it without a warning, and every option that the tool's
# help banner lists is documented in OPTIONS and shown in SYNOPSIS.
#
# Usage: man_page_test.sh MAN_PAGE SEQUELLE   (exit 77: groff is not installed)
set -uo pipefail

page=$1 tool=$2
if ! command -v groff >/dev/null; then
  echo "groff not found: skipped"
  exit 77
fi
failures=0 passes=0
pass() { passes=$((passes + 1)); }
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
if [[ -z $warnings ]]; then pass; else fail "groff warns: $warnings"; fi

# A bad -t value stops the tool right after the banner, before ffmpeg is looked for.
banner=$("$tool" -t not-a-type 2>&1)
mapfile -t bannerOptions < <(grep -oP '^ {2}\K-{1,2}[a-z]+(?:-[a-z]+)*(?=\t)' <<<"$banner")
if ((${#bannerOptions[@]} >= 8)); then pass; else fail "found ${#bannerOptions[@]} options in the banner: $banner"; fi

# Each section's text, by name.
section() { awk -v name="$1" '/^\.SH/ { on = ($0 ~ "^\\.SH \"?" name "\"?$"); next } on' "$page"; }
options=$(section OPTIONS)
synopsis=$(section SYNOPSIS)
# The first line of each item of OPTIONS: the option in bold, with its value in italics if any.
mapfile -t items < <(grep -A1 -x '\.TP' <<<"$options" | grep -v -x -e '\.TP' -e '--')
for option in "${bannerOptions[@]}"; do
  roff=${option//-/\\-}
  found=0
  for item in "${items[@]}"; do
    if [[ $item == ".B $roff" || $item == ".BI $roff "* || $item == ".BR $roff "* ]]; then found=1; fi
  done
  if ((found == 1)); then pass; else fail "option $option has no item in OPTIONS"; fi
  # Optional, or the option that makes a form of its own (--show).
  if grep -qxF -e ".RB [ $roff ]" -e ".RB [ $roff" -e ".B $roff" <<<"$synopsis"; then pass; else fail "option $option is not in SYNOPSIS"; fi
done

if ((failures > 0)); then
  echo "$passes passed, $failures failed"
  exit 1
fi
echo "$passes passed, 0 failed"
