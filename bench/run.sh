#!/usr/bin/env bash
# Runs the benchmarks: bench/run.sh BUILD_DIR [--pairs N] [--scratch DIR]
set -euo pipefail
exec python3 "$(dirname "$0")/run.py" "$@"
