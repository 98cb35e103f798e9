#!/usr/bin/env bash
# Checks cmake/wine-run.sh, which runs the Windows tests under Wine: a program that Wine fails
# to start (it exits before printing anything) is started once more, with a line that says so;
# one that ran and failed, or passed, is run once, its output and status passed on whole. A
# stand-in `wine` and `wineserver` on PATH play the parts.
#
# Usage: wine_run_test.sh WINE_RUN
set -uo pipefail

runner=$(readlink -f -- "$1")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/wine-run-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/bin"
# wineserver: "no server to start"; wine: appends a line to the log each time it is started,
# then does what the next line of the script file says.
printf '#!/bin/sh\nexit 1\n' >"$scratch/bin/wineserver"
cat >"$scratch/bin/wine" <<'STANDIN'
#!/bin/sh
echo "started $*" >>"$WINE_LOG"
n=$(wc -l <"$WINE_LOG")
action=$(sed -n "${n}p" "$WINE_SCRIPT")
case $action in
  silent-fail) exit 53 ;;
  print-fail) echo "Running main()"; echo "a failure" >&2; exit 1 ;;
  pass) echo "Running main()"; echo "[  PASSED  ] 1 test."; exit 0 ;;
esac
STANDIN
chmod +x "$scratch/bin/wine" "$scratch/bin/wineserver"
export PATH=$scratch/bin:$PATH WINE_LOG=$scratch/log WINE_SCRIPT=$scratch/script TMPDIR=$scratch

failures=0 passes=0
check() {  # NAME SCRIPT EXPECTED_STATUS EXPECTED_STARTS EXPECTED_STDOUT_TEXT EXPECTED_STDERR_TEXT
  local name=$1 script=$2 status=$3 starts=$4 outText=$5 errText=$6
  printf '%s\n' $script >"$WINE_SCRIPT"
  : >"$WINE_LOG"
  "$runner" test.exe --gtest_filter=X >"$scratch/out" 2>"$scratch/err"
  local got=$?
  local ran
  ran=$(wc -l <"$WINE_LOG")
  if [[ $got != "$status" || $ran != "$starts" ]] || { [[ -n $outText ]] && ! grep -qF -- "$outText" "$scratch/out"; } ||
     { [[ -n $errText ]] && ! grep -qF -- "$errText" "$scratch/err"; }; then
    echo "FAIL: $name: status $got (want $status), started $ran times (want $starts)" >&2
    sed 's/^/  out: /' "$scratch/out" >&2
    sed 's/^/  err: /' "$scratch/err" >&2
    failures=$((failures + 1))
  else
    passes=$((passes + 1))
  fi
  if [[ $(sort -u "$WINE_LOG") != "started test.exe --gtest_filter=X" ]]; then
    echo "FAIL: $name: the program was not started with its arguments: $(cat "$WINE_LOG")" >&2
    failures=$((failures + 1))
  fi
}

check "Wine did not start it, then it passes" "silent-fail pass" 0 2 "[  PASSED  ] 1 test." \
  "test.exe printed nothing and exited with 53 (Wine did not start it); starting it once more"
check "Wine did not start it twice" "silent-fail silent-fail" 53 2 "" "starting it once more"
check "it ran and failed" "print-fail pass" 1 1 "Running main()" "a failure"
check "it passed" "pass silent-fail" 0 1 "[  PASSED  ] 1 test." ""

echo "$passes passed, $failures failed"
((failures == 0))
