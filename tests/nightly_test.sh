#!/usr/bin/env bash
# Checks how sequelle-nightly reads its configuration file: the exact argument vector handed to
# sequelle, and the refusals. Runs without systemd: the wrapper is copied into a scratch
# <prefix>/lib/sequelle/ with a stand-in <prefix>/bin/sequelle that records its arguments.
#
# Usage: nightly_test.sh WRAPPER SHIPPED_CONFIG
set -uo pipefail

wrapper=$(readlink -f -- "$1")
shippedConfig=$(readlink -f -- "$2")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/nightly-test.XXXXXX")
failures=0 passes=0

prefix=$scratch/prefix
mkdir -p "$prefix/lib/sequelle" "$prefix/bin" "$scratch/glob"
cp -- "$wrapper" "$prefix/lib/sequelle/sequelle-nightly"
# The stand-in writes its arguments NUL-separated and exits with the status in a file.
cat >"$prefix/bin/sequelle" <<'STANDIN'
#!/usr/bin/env bash
printf '%s\0' "$@" >"$STANDIN_ARGS"
exit "$(cat "$STANDIN_STATUS")"
STANDIN
chmod +x "$prefix/lib/sequelle/sequelle-nightly" "$prefix/bin/sequelle"
touch "$scratch/glob/a" "$scratch/glob/b"
export STANDIN_ARGS=$scratch/args STANDIN_STATUS=$scratch/status

pass() { passes=$((passes + 1)); }
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# run_wrapper CONFIG_TEXT STANDIN_STATUS: runs the wrapper on CONFIG_TEXT in the scratch folder
# (as the working folder, so a relative glob would have something to match); sets status, err.
run_wrapper() {
  printf '%s' "$1" >"$scratch/nightly.conf"
  printf '%s' "$2" >"$STANDIN_STATUS"
  rm -f -- "$STANDIN_ARGS"
  status=0
  err=$(cd "$scratch" && "$prefix/lib/sequelle/sequelle-nightly" "$scratch/nightly.conf" 2>&1 >/dev/null) || status=$?
}

# expect_args NAME EXPECTED...: the stand-in was run with exactly EXPECTED
expect_args() {
  local name=$1
  shift
  local -a got=()
  if [[ ! -f $STANDIN_ARGS ]]; then
    fail "$name: sequelle was not run (status $status: $err)"
    return
  fi
  mapfile -d '' got <"$STANDIN_ARGS"
  local expected=("$@") same=1 i
  if ((${#got[@]} != ${#expected[@]})); then same=0; fi
  for ((i = 0; same == 1 && i < ${#expected[@]}; i++)); do
    [[ ${got[i]} == "${expected[i]}" ]] || same=0
  done
  if ((same == 0)); then
    fail "$name: arguments differ"
    printf '  expected: %q\n' "$@" >&2
    printf '  got:      %q\n' "${got[@]}" >&2
    return
  fi
  pass
}

# A configuration with every kind of line. Folder names keep their spaces, inner # and =,
# glob characters and $( ) literally; blanks around a line and a CR line end are dropped.
config=$(
  cat <<CONF
# nightly merge
   # an indented comment

output=$scratch/out dir
format=yyyy-MM/dd cam
options=-d   -t mkv	-ie
/srv/video/front door
  /srv/video/cam1  
/srv/video/a#b=c
$scratch/glob/*
/srv/\$(touch $scratch/pwned)
/srv/video/windows line$(printf '\r')
CONF
)
run_wrapper "$config" 0
expect_args "full configuration" -q -o "$scratch/out dir" -f "yyyy-MM/dd cam" -d -t mkv -ie \
  "/srv/video/front door" /srv/video/cam1 "/srv/video/a#b=c" "$scratch/glob/*" \
  "/srv/\$(touch $scratch/pwned)" "/srv/video/windows line"
if [[ -e $scratch/pwned ]]; then fail "a folder name was run as a command"; else pass; fi

# The smallest configuration, without a line end at the end of the file.
run_wrapper $'output=/out\n/rec' 0
expect_args "minimal configuration" -q -o /out -ie /rec

# A settle age, and options that leave -ie out.
run_wrapper $'output=/out\nsettle=600\noptions=-d\n/rec' 0
expect_args "settle age" -q -o /out --settle 600 -d /rec

# The cameras' zone, after the settle age whatever the order of the lines.
run_wrapper $'output=/out\nzone=Etc/GMT-8\nsettle=600\n/rec' 0
expect_args "zone" -q -o /out --settle 600 --zone Etc/GMT-8 -ie /rec
run_wrapper $'output=/out\nzone=America/Argentina/Buenos_Aires\n/rec' 0
expect_args "zone of three parts" -q -o /out --zone America/Argentina/Buenos_Aires -ie /rec

# Days side by side: the tool's -j.
run_wrapper $'output=/out\njobs=2\n/rec' 0
expect_args "jobs" -q -o /out -j 2 -ie /rec
# Pruning the old copies: off without its line, the tool's --prune-old with it.
run_wrapper $'output=/out\nprune=90\nzone=UTC\n/rec' 0
expect_args "prune" -q -o /out --zone UTC --prune-old 90 -ie /rec
run_wrapper $'output=/out\nprune=0\noptions=-d\n/rec' 0
expect_args "prune at once" -q -o /out --prune-old 0 -d /rec

# The tool's exit status is the wrapper's: 1 (a day failed) and 143 (stopped by SIGTERM).
for code in 1 143; do
  run_wrapper $'output=/out\n/rec' "$code"
  if [[ $status == "$code" ]]; then pass; else fail "tool exit $code came back as $status"; fi
done

# Refused configurations: exit 2, sequelle never started, a message naming the fault.
rows=(
  $'/rec'                                      'no output=FOLDER line'
  $'output=/out'                               'names no folder'
  $'output=out\n/rec'                          'needs an absolute path'
  $'output=/out\noutput=/other\n/rec'          ':2: output= given twice'
  $'output=/out\nrec'                          ':2: a folder must be an absolute path'
  $'output=/out\n# note\noptions=-x\n/rec'     ":3: options=: unknown option '-x'"
  $'output=/out\noptions=-t avi\n/rec'         "-t takes mkv or mp4, not 'avi'"
  $'output=/out\noptions=-t\n/rec'             "-t takes mkv or mp4, not ''"
  $'output=/out\noptions=-o /x\n/rec'          'give the output folder as output=FOLDER'
  $'output=/out\noptions=-f dd\n/rec'          'give the name template as format=TEMPLATE'
  $'output=/out\noptions=-d /etc\n/rec'        "unknown option '/etc'"
  $'output=/out\noptions=-d ; rm -rf /\n/rec'  "unknown option ';'"
  $'output=/out\nformat=\n/rec'                'format= is empty'
  $'output=/out\nOutput=/x\n/rec'              "unknown setting 'Output'"
  $'output=/out\nsettle=5m\n/rec'              "settle= takes a whole number of seconds, not '5m'"
  $'output=/out\nsettle=-1\n/rec'              "settle= takes a whole number of seconds, not '-1'"
  $'output=/out\nsettle=1\nsettle=2\n/rec'     ':3: settle= given twice' 
  $'output=/out\nzone=UTC\nzone=UTC\n/rec'     ':3: zone= given twice'
  $'output=/out\nzone=\n/rec'                  "zone= takes a zone name such as Asia/Shanghai or Etc/GMT-8, not ''"
  $'output=/out\nzone=/etc/localtime\n/rec'    "not '/etc/localtime'"
  $'output=/out\nzone=-8\n/rec'                "not '-8'"
  $'output=/out\nzone=Asia/../../etc/x\n/rec'  "not 'Asia/../../etc/x'"
  $'output=/out\nzone=Asia/Shang hai\n/rec'    "not 'Asia/Shang hai'"
  $'output=/out\nzone=Europe/Berlin;id\n/rec'  "not 'Europe/Berlin;id'"
  $'output=/out\njobs=0\n/rec'                "jobs= takes a whole number from 1 to 64, not '0'"
  $'output=/out\njobs=65\n/rec'               "jobs= takes a whole number from 1 to 64, not '65'"
  $'output=/out\njobs=2 -d\n/rec'             "jobs= takes a whole number from 1 to 64, not '2 -d'"
  $'output=/out\nprune=30d\n/rec'             "prune= takes a whole number of days, not '30d'"
  $'output=/out\nprune=-1\n/rec'              "prune= takes a whole number of days, not '-1'"
  $'output=/out\nprune=\n/rec'                "prune= takes a whole number of days, not ''"
  $'output=/out\nprune=1 --help\n/rec'        "prune= takes a whole number of days, not '1 --help'"
  $'output=/out\nprune=1\nprune=2\n/rec'      ':3: prune= given twice'
)
for ((r = 0; r < ${#rows[@]}; r += 2)); do
  text=${rows[r]} message=${rows[r + 1]}
  run_wrapper "$text" 0
  if [[ $status != 2 ]]; then
    fail "config $(printf '%q' "$text"): status $status, expected 2"
  elif [[ -f $STANDIN_ARGS ]]; then
    fail "config $(printf '%q' "$text"): sequelle was run"
  elif [[ $err != *"$message"* ]]; then
    fail "config $(printf '%q' "$text"): message '$err' lacks '$message'"
  else
    pass
  fi
done

# The shipped file parses: it only lacks folders until the administrator adds them.
run_wrapper "$(cat "$shippedConfig")" 0
if [[ $status == 2 && $err == *"names no folder"* ]]; then pass; else fail "shipped config: status $status: $err"; fi
run_wrapper "$(cat "$shippedConfig")"$'\n/srv/video/cam1\n' 0
expect_args "shipped config plus a folder" -q -o /srv/video/merged -ie /srv/video/cam1

# A missing configuration file and a second argument are refused too.
status=0
err=$("$prefix/lib/sequelle/sequelle-nightly" "$scratch/none.conf" 2>&1) || status=$?
if [[ $status == 2 && $err == *"cannot read"* ]]; then pass; else fail "missing config: status $status: $err"; fi
status=0
err=$("$prefix/lib/sequelle/sequelle-nightly" a b 2>&1) || status=$?
if [[ $status == 2 && $err == *usage* ]]; then pass; else fail "two arguments: status $status: $err"; fi

if ((failures > 0)); then
  echo "scratch folder kept: $scratch" >&2
  echo "$passes passed, $failures failed"
  exit 1
fi
rm -rf -- "$scratch"
echo "$passes passed, 0 failed"
