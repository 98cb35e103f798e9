#!/bin/bash
# Runs one Linux program for a Windows test under Wine (tests/host_win32.h). A Windows program
# can start a Linux program there, but Wine neither waits for it nor hands back its exit code
# or its output, so the request and the answer go through the files of one request folder:
#
#   argv    the program and its arguments, each ended by a NUL
#   env     NAME=VALUE entries to add to the environment, each ended by a NUL (may be empty)
#   folder  the working folder (optional)
#   stdin   the program's standard input (optional; /dev/null without)
#   alive   a file the Windows side holds open with delete-on-close: when it is gone, the
#           Windows side has ended (a stand-in killed by the tool) and the program is killed
#
# The answer: out and err as the program writes them (read while it runs), then status with
# its exit code (128 + N for a program ended by signal N), put in place by a rename. runner
# holds this script's process id, by which the Windows side sees it end without an answer.
req=$1
# Wine hands its own standard error down; a program that outlived the test would hold CTest's
# pipe open. What the shell says of its own jobs is no part of the program's output.
exec </dev/null >/dev/null 2>/dev/null
echo $$ >"$req/runner"
# Once the answer is read the Windows side removes the folder; when it is ended first (a
# stand-in the tool kills as soon as it has read an error line), nobody would.
answer() {
  echo "$1" >"$req/status.part"
  mv -f "$req/status.part" "$req/status"
  while [[ -e $req/alive ]]; do sleep 0.05; done
  rm -rf -- "$req"
  exit 0
}
argv=()
while IFS= read -r -d '' arg; do argv+=("$arg"); done <"$req/argv"
while IFS= read -r -d '' entry; do export "$entry"; done <"$req/env"
if [[ -e $req/folder ]]; then cd "$(<"$req/folder")" || answer 127; fi
input=/dev/null
if [[ -e $req/stdin ]]; then input=$req/stdin; fi
# A script written from Windows has no execute bit.
if [[ ${argv[0]} == */* && -f ${argv[0]} && ! -x ${argv[0]} ]]; then chmod +x -- "${argv[0]}"; fi

# Job control gives the program a process group of its own, which is killed as a whole.
set -m
"${argv[@]}" <"$input" >"$req/out" 2>"$req/err" &
pid=$!
(
  while [[ -e $req/alive ]] && kill -0 "$pid" 2>/dev/null; do sleep 0.02; done
  if [[ ! -e $req/alive ]]; then kill -KILL -- "-$pid" 2>/dev/null; fi
) </dev/null &
watcher=$!
wait "$pid"
status=$?
kill "$watcher" 2>/dev/null
wait "$watcher" 2>/dev/null
# Nobody is left to read the answer.
if [[ ! -e $req/alive ]]; then rm -rf -- "$req"; exit 0; fi
answer "$status"
