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
exec wine "$@"
