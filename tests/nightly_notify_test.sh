#!/usr/bin/env bash
# Checks the notice of a failed night: that sequelle-nightly, under systemd (STATE_DIRECTORY
# set), passes the tool's lines on unchanged, keeps the run's summary line for the run's
# invocation and passes a stop on to the tool; that sequelle-nightly-notify runs the notify=
# command with that line on its standard input (literally, never through a shell) or says why
# there is none, and does nothing without a notify= line; the whole chain with the built tool;
# and, where systemd-analyze is installed, that systemd takes the units and starts the notice
# of the failed unit. Runs without systemd itself.
#
# Usage: nightly_notify_test.sh PACKAGING_DIR SEQUELLE
set -uo pipefail

packaging=$(readlink -f -- "$1")
sequelle=$(readlink -f -- "$2")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/nightly-notify-test.XXXXXX")
failures=0 passes=0
pass() { passes=$((passes + 1)); }
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# check NAME GOT EXPECTED
check() {
  if [[ $2 == "$3" ]]; then pass; else fail "$1: got $(printf '%q' "$2"), expected $(printf '%q' "$3")"; fi
}

# The scripts as installed: <prefix>/lib/sequelle/ beside <prefix>/bin/sequelle, a stand-in
# that prints $STANDIN_LINES and exits with $STANDIN_STATUS, or waits to be stopped.
prefix=$scratch/prefix
mkdir -p "$prefix/lib/sequelle" "$prefix/bin" "$scratch/state" "$scratch/rec"
cp -- "$packaging/sequelle-nightly" "$packaging/sequelle-nightly-notify" "$prefix/lib/sequelle/"
wrapper=$prefix/lib/sequelle/sequelle-nightly
notify=$prefix/lib/sequelle/sequelle-nightly-notify
cat >"$prefix/bin/sequelle" <<'STANDIN'
#!/usr/bin/env bash
if [[ -n ${STANDIN_READY:-} ]]; then
  # Stopped by SIGTERM as sequelle is: a last summary line and status 143.
  sleep 1000 &
  trap 'kill $!; echo "=> 本次合并：成功 0 天，失败 0 天，共合并 0 个视频，写入 0 字节，耗时 1s"; exit 143' TERM
  echo $$ >"$STANDIN_READY"
  wait
  exit 0
fi
printf '%s' "$STANDIN_LINES"
exit "$STANDIN_STATUS"
STANDIN
chmod +x "$prefix/bin/sequelle" "$wrapper" "$notify"
printf 'output=%s\n%s\n' "$scratch/out" "$scratch/rec" >"$scratch/nightly.conf"
summaryFile=$scratch/state/last-summary

# run_night LINES STATUS: the wrapper under systemd's variables, the stand-in printing LINES and
# exiting with STATUS; sets status and out.
run_night() {
  status=0
  STATE_DIRECTORY=$scratch/state INVOCATION_ID=night-1 STANDIN_LINES=$1 STANDIN_STATUS=$2 \
    "$wrapper" "$scratch/nightly.conf" >"$scratch/out.txt" 2>"$scratch/err" || status=$?
  out=$(cat "$scratch/out.txt"; echo x)
  out=${out%x}
}

summary='=> 本次合并：成功 2 天，失败 1 天，共合并 12 个视频，写入 3.40 MB，耗时 2s'
# Blanks at both ends, backslashes and a tab stay as they are.
lines=$'=> 初次合并，目标路径：/out/2024-07/18.mkv\n- 合并失败！\n  - 未合并，保留：/rec/a\\b\tc.mp4  \n'"$summary"$'\n'
run_night "$lines" 1
check "a failed night's status" "$status" 1
check "the tool's lines, passed on" "$out" "$lines"
check "the summary kept for the run" "$(cat "$summaryFile" 2>&1)" "night-1"$'\n'"$summary"

# A last line without its line end is passed on, and kept, all the same.
run_night "${lines%$'\n'}" 0
check "a last line without a line end" "$out" "$lines"
check "its summary kept" "$(cat "$summaryFile" 2>&1)" "night-1"$'\n'"$summary"

# A run without a summary (the ffmpeg check failed) leaves no summary of an earlier night.
run_night $'错误：未检测到 ffempg。\n' 1
check "a run without a summary" "$status:$out" $'1:错误：未检测到 ffempg。\n'
if [[ -e $summaryFile ]]; then fail "an earlier night's summary was left: $(cat "$summaryFile")"; else pass; fi

# A stop reaches the tool, whose last line is still kept; the status is the tool's.
mkfifo "$scratch/ready"
STATE_DIRECTORY=$scratch/state INVOCATION_ID=night-2 STANDIN_READY=$scratch/ready \
  "$wrapper" "$scratch/nightly.conf" >"$scratch/out.txt" 2>"$scratch/err" &
night=$!
read -r standIn <"$scratch/ready"  # the tool runs
kill -TERM "$night"
status=0
wait "$night" || status=$?
if kill -0 "$standIn" 2>/dev/null; then
  fail "the tool outlived the stopped night"
  kill -TERM "$standIn"
else
  pass
fi
check "a stopped night's status" "$status" 143
check "the stopped night's summary" "$(sed -n 2p "$summaryFile" 2>&1)" "=> 本次合并：成功 0 天，失败 0 天，共合并 0 个视频，写入 0 字节，耗时 1s"

# Without systemd's state folder the wrapper is the tool (exec), as before.
status=0
STANDIN_LINES=$'=> 本次合并：x\n' STANDIN_STATUS=1 "$wrapper" "$scratch/nightly.conf" >/dev/null 2>&1 || status=$?
check "a night without a state folder" "$status" 1

# --- the notice ------------------------------------------------------------------------------

# The command records its arguments (NUL-separated) and its standard input, and exits with
# $RECORD_STATUS.
cat >"$scratch/record" <<'RECORD'
#!/usr/bin/env bash
printf '%s\0' "$@" >"$RECORD_ARGS"
cat >"$RECORD_INPUT"
exit "${RECORD_STATUS:-0}"
RECORD
chmod +x "$scratch/record"
export RECORD_ARGS=$scratch/args RECORD_INPUT=$scratch/input
# run_notice CONFIG_LINES KEPT_FILE_TEXT MONITOR_INVOCATION_ID: sets status, input, args (the
# recorded arguments, one a line) and ran (whether the command ran).
run_notice() {
  printf '%s\n' "$1" >"$scratch/notice.conf"
  if [[ -n $2 ]]; then printf '%s' "$2" >"$summaryFile"; else rm -f -- "$summaryFile"; fi
  rm -f -- "$RECORD_ARGS" "$RECORD_INPUT"
  status=0
  STATE_DIRECTORY=$scratch/state MONITOR_INVOCATION_ID=$3 MONITOR_SERVICE_RESULT=exit-code MONITOR_EXIT_CODE=exited \
    MONITOR_EXIT_STATUS=2 "$notify" "$scratch/notice.conf" sequelle-nightly.service >"$scratch/notice.out" 2>&1 ||
    status=$?
  ran=0 input="" args=""
  if [[ -f $RECORD_INPUT ]]; then
    ran=1
    input=$(cat "$RECORD_INPUT"; echo x)
    input=${input%x}
    args=$(tr '\0' '\n' <"$RECORD_ARGS")
  fi
}

kept="night-1"$'\n'"$summary"$'\n'
# The summary of the failed run, on standard input; the arguments split at blanks, as written.
run_notice "output=/out"$'\n'"  notify=$scratch/record -s  sequelle-failed  root  "$'\n/rec' "$kept" night-1
check "the notice's status" "$status" 0
check "the summary on the command's input" "$input" "$summary"$'\n'
check "the command's arguments" "$args" $'-s\nsequelle-failed\nroot'

# Another run's summary is never sent: the line says that there is none, and why.
expected="错误：sequelle-nightly.service 失败（exit-code，exited 2），没有留下本次合并的总结；请用 journalctl -u sequelle-nightly.service 查看"
run_notice "notify=$scratch/record" "$kept" night-2
check "a summary of another night" "$input" "$expected"$'\n'
run_notice "notify=$scratch/record" "" night-2
check "no summary at all" "$input" "$expected"$'\n'

# Whatever the line holds reaches the command as bytes, and nothing of it is run.
nasty='=> 本次合并：$(touch '"$scratch"'/pwned) `touch '"$scratch"'/pwned` "; touch '"$scratch"'/pwned; '\'
run_notice "notify=$scratch/record \$(touch $scratch/pwned) ;" "night-1"$'\n'"$nasty"$'\n' night-1
check "a summary with shell characters" "$input" "$nasty"$'\n'
check "arguments with shell characters" "$args" "\$(touch"$'\n'"$scratch/pwned)"$'\n'";"
if [[ -e $scratch/pwned ]]; then fail "a part of the summary or the command was run by a shell"; else pass; fi

# Without a notify= line (the shipped file has it commented out): nothing runs, success.
run_notice "$(cat "$packaging/nightly.conf")" "$kept" night-1
check "no notify= line: status" "$status:$ran" "0:0"
run_notice $'output=/out\n# notify='"$scratch/record"$'\n/rec' "$kept" night-1
check "a commented notify= line: status" "$status:$ran" "0:0"
# The command's own failure is the notice's.
RECORD_STATUS=3 run_notice "notify=$scratch/record" "$kept" night-1
check "a failing command" "$status:$ran" "3:1"
run_notice "notify=$scratch/no-such-command" "$kept" night-1
check "a missing command" "$status" 127

# The wrapper takes a notify= line and gives it to nobody else; a second one, or an empty one,
# stops the night before anything runs.
printf 'output=%s\nnotify=%s -s x\n%s\n' "$scratch/out" "$scratch/record" "$scratch/rec" >"$scratch/with-notify.conf"
status=0
err=$(STANDIN_LINES="" STANDIN_STATUS=0 "$wrapper" "$scratch/with-notify.conf" 2>&1 >/dev/null) || status=$?
check "a configuration with notify=" "$status:$err" "0:"
for text in "notify=/bin/true"$'\n'"notify=/bin/false" "notify="; do
  printf 'output=/out\n%s\n/rec\n' "$text" >"$scratch/bad.conf"
  status=0
  err=$(STANDIN_LINES="" STANDIN_STATUS=0 "$wrapper" "$scratch/bad.conf" 2>&1 >/dev/null) || status=$?
  if [[ $status == 2 && $err == *notify=* ]]; then pass; else fail "config $(printf '%q' "$text"): status $status: $err"; fi
done

# --- the whole chain with the built tool: a folder that is not there fails the night ---------

if command -v ffmpeg >/dev/null; then
  ln -sf -- "$sequelle" "$prefix/bin/sequelle"
  printf 'output=%s\n%s\nnotify=%s\n' "$scratch/out" "$scratch/missing" "$scratch/record" >"$scratch/real.conf"
  mkdir -p "$scratch/out"
  status=0
  STATE_DIRECTORY=$scratch/state INVOCATION_ID=night-3 "$wrapper" "$scratch/real.conf" >"$scratch/out.txt" 2>&1 ||
    status=$?
  last=$(tail -n 1 "$scratch/out.txt")
  check "the real night's status" "$status" 1
  if [[ $last == '=> 本次合并：成功 0 天，失败 0 天，1 个指定的路径不存在，'* ]]; then pass; else
    fail "the real night's last line: $last"
  fi
  rm -f -- "$RECORD_INPUT"
  status=0
  STATE_DIRECTORY=$scratch/state MONITOR_INVOCATION_ID=night-3 "$notify" "$scratch/real.conf" >/dev/null 2>&1 ||
    status=$?
  check "the real night's notice" "$status:$(cat "$RECORD_INPUT" 2>&1)" "0:$last"
else
  echo "ffmpeg not found: the chain with the built tool is not checked"
fi

# --- systemd's view of the units ----------------------------------------------------------------

if command -v systemd-analyze >/dev/null; then
  units=$scratch/units
  mkdir -p "$units"
  # As installed, but with the scripts of this test's prefix (systemd checks that they exist).
  for unit in sequelle-nightly.service sequelle-nightly.timer sequelle-nightly-notify@.service; do
    sed "s|/usr/lib/sequelle/|$prefix/lib/sequelle/|" "$packaging/$unit" >"$units/$unit"
  done
  instance=sequelle-nightly-notify@sequelle-nightly.service.service
  said=$(cd "$units" && systemd-analyze verify --man=no ./sequelle-nightly.service ./sequelle-nightly.timer \
    "./$instance" 2>&1)
  check "systemd-analyze verify" "$?:$said" "0:"
  # The failed night starts the notice of its own unit, which is handed the unit's name.
  dump=$(cd "$units" && SYSTEMD_LOG_LEVEL=debug systemd-analyze verify --man=no ./sequelle-nightly.service 2>&1)
  check "the night's OnFailure=" "$(grep -m1 -oP '^\s+OnFailure: \K\S+' <<<"$dump")" "$instance"
  dump=$(cd "$units" && SYSTEMD_LOG_LEVEL=debug systemd-analyze verify --man=no "./$instance" 2>&1)
  check "the notice's command line" "$(grep -m1 -oP '^\s+Command Line: \K.*' <<<"$dump")" \
    "$notify /etc/sequelle/nightly.conf sequelle-nightly.service"
else
  echo "systemd-analyze not found: the units are not verified"
fi

if ((failures > 0)); then
  echo "scratch folder kept: $scratch" >&2
  echo "$passes passed, $failures failed"
  exit 1
fi
rm -rf -- "$scratch"
echo "$passes passed, 0 failed"
