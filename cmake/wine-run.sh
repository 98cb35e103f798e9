#!/bin/sh
# Runs a Windows program under Wine for CTest and gtest_discover_tests (the toolchain file's
# CMAKE_CROSSCOMPILING_EMULATOR).
#
# The first Windows program on a stopped Wine server also starts the server and Wine's own
# services (services.exe, explorer.exe, winedevice.exe), and they inherit that program's
# stdout and stderr. Under CTest those are the test's pipes: CTest then waits for them until
# the server gives up, 2.5 s a test here, and forever with a server that stays. So the server
# is started here with its output elsewhere, kept 30 s after the last program, and the
# services are brought up by a throwaway program; a test then costs what its program costs.
# The lock keeps two tests run side by side (ctest -j) from racing to start them; the server
# must not inherit it, or it would hold it as long as it runs.
if [ -z "${WINEDEBUG+set}" ]; then export WINEDEBUG=fixme-all; fi
(
  flock 9
  if wineserver -p30 </dev/null >/dev/null 2>&1 9>&-; then
    wine cmd /c exit </dev/null >/dev/null 2>&1 9>&-
  fi
) 9>"${TMPDIR:-/tmp}/sequelle-wine-$(id -u).lock"

# Wine now and then fails to start a program on a busy machine: it exits at once, before the
# program has printed a thing. A test program always prints first (gtest's "Running main()"),
# so a run that printed nothing on its standard output never ran, and is started once more,
# with a line that says so. A program that ran and failed is never run again.
out=$(mktemp "${TMPDIR:-/tmp}/sequelle-wine-run.XXXXXX")
err=$(mktemp "${TMPDIR:-/tmp}/sequelle-wine-run.XXXXXX")
trap 'rm -f "$out" "$err"' EXIT
wine "$@" >"$out" 2>"$err"
status=$?
if [ "$status" -ne 0 ] && [ ! -s "$out" ]; then
  cat "$err" >&2
  echo "wine-run: $1 printed nothing and exited with $status (Wine did not start it); starting it once more" >&2
  rm -f "$out" "$err"
  trap - EXIT
  exec wine "$@"
fi
cat "$out"
cat "$err" >&2
exit "$status"
