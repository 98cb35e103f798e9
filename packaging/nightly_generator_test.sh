#!/usr/bin/env bash
# Checks the drop-in that sequelle-nightly-generator writes for a table of nightly.conf texts,
# and, where systemd-analyze is installed, that systemd reads the quoted folders back whole.
#
# Usage: nightly_generator_test.sh GENERATOR
set -uo pipefail

generator=$(readlink -f -- "$1")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/nightly-generator-test.XXXXXX")
failures=0 passes=0
pass() { passes=$((passes + 1)); }
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

dropIn=sequelle-nightly.service.d/50-nightly-folders.conf
# run_generator CONFIG_TEXT: runs the generator on CONFIG_TEXT into a fresh output folder; sets
# status and settings (the drop-in's lines without its comments, or "(none)" without a drop-in).
run_generator() {
  rm -rf -- "$scratch/out"
  mkdir -p "$scratch/out"
  printf '%s' "$1" >"$scratch/nightly.conf"
  status=0
  SEQUELLE_NIGHTLY_CONFIG=$scratch/nightly.conf "$generator" "$scratch/out" "$scratch/early" "$scratch/late" \
    >"$scratch/stdout" 2>&1 || status=$?
  if [[ -f $scratch/out/$dropIn ]]; then
    settings=$(grep -v '^#' "$scratch/out/$dropIn")
  else
    settings="(none)"
  fi
}

# Each row: a configuration text, then the drop-in it must give ([Service] comes first in each).
rows=(
  # Comments, blanks and the other settings are passed over; lines are trimmed like the
  # wrapper trims them (a CR line end too), so the folders keep their inner spaces.
  $'# nightly\n\n  output=/srv/video/merged  \nformat=yyyy-MM/dd cam\noptions=-d -t mkv\nprune=90\n/srv/video/front door\r\n\t/srv/video/cam1 \n'
  $'ReadWritePaths="/srv/video/merged"\nReadWritePaths="-/srv/video/front door"\nReadWritePaths="-/srv/video/cam1"'
  # Without output= the folders to search are still opened; the wrapper refuses the file.
  $'/srv/cam1\n/srv/cam2'
  $'ReadWritePaths="-/srv/cam1"\nReadWritePaths="-/srv/cam2"'
  # Relative folders and malformed lines open nothing.
  $'output=merged\ncam1\n./cam2\nbogus=1\nOutput=/etc\n /srv/cam3'
  'ReadWritePaths="-/srv/cam3"'
  # A folder below a home makes the homes read-only instead of hidden; /homework is no home.
  $'output=/homework/merged\n/home/alice/cams'
  $'ReadWritePaths="/homework/merged"\nReadWritePaths="-/home/alice/cams"\nProtectHome=read-only'
  $'output=/homework/merged\n/rooted\n/run/users'
  $'ReadWritePaths="/homework/merged"\nReadWritePaths="-/rooted"\nReadWritePaths="-/run/users"'
  $'output=/root\n/srv/cam'
  $'ReadWritePaths="/root"\nReadWritePaths="-/srv/cam"\nProtectHome=read-only'
  # Quotes, backslashes and % are escaped for the unit file; a .. component is passed over.
  $'output=/srv/m\n/srv/a "b" 100%\\c\n/srv/../etc\n/srv/cams/..'
  $'ReadWritePaths="/srv/m"\nReadWritePaths="-/srv/a \\"b\\" 100%%\\\\c"'
  # Nothing to open: no drop-in at all.
  $'# only a comment\noptions=-d\noutput=relative'
  '(none)'
  ''
  '(none)'
)
for ((r = 0; r < ${#rows[@]}; r += 2)); do
  text=${rows[r]} expected=$'[Service]\n'${rows[r + 1]}
  [[ ${rows[r + 1]} == "(none)" ]] && expected="(none)"
  run_generator "$text"
  if [[ $status != 0 ]]; then
    fail "config $(printf '%q' "$text"): status $status: $(cat "$scratch/stdout")"
  elif [[ $settings != "$expected" ]]; then
    fail "config $(printf '%q' "$text"): drop-in differs"
    printf '  expected: %s\n' "$expected" "--- got:" "$settings" >&2
  else
    pass
  fi
done

# No configuration file (as in an initrd): exit 0 and write nothing.
rm -rf -- "$scratch/out" && mkdir -p "$scratch/out"
status=0
SEQUELLE_NIGHTLY_CONFIG=$scratch/none.conf "$generator" "$scratch/out" || status=$?
if [[ $status == 0 && -z $(ls -A "$scratch/out") ]]; then pass; else fail "missing config: status $status"; fi

# systemd itself reads the folders back: quotes dropped, escapes undone, %% made %. Its debug
# dump of the unit is the only offline view of the parsed value.
if command -v systemd-analyze >/dev/null; then
  run_generator $'output=/srv/merged out\n/srv/a "b" 100%\\c\n/srv/tab\there'
  printf '[Service]\nType=oneshot\nExecStart=/bin/true\n' >"$scratch/out/sequelle-nightly.service"
  parsed=$(cd "$scratch/out" && SYSTEMD_LOG_LEVEL=debug systemd-analyze verify ./sequelle-nightly.service 2>&1 |
    grep -m1 -P '^\s+ReadWritePaths: ' | sed -E 's/^[[:space:]]+ReadWritePaths: //')
  expected=$'/srv/merged out -/srv/a "b" 100%\\c -/srv/tab\there'
  if [[ $parsed == "$expected" ]]; then pass; else fail "systemd read ReadWritePaths as '$parsed', not '$expected'"; fi
else
  echo "systemd-analyze not found: the round trip through systemd is not checked"
fi

if ((failures > 0)); then
  echo "scratch folder kept: $scratch" >&2
  echo "$passes passed, $failures failed"
  exit 1
fi
rm -rf -- "$scratch"
echo "$passes passed, 0 failed"
