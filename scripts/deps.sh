#!/usr/bin/env bash
# Installs, with apt-get, the build and test dependencies that are still missing.
# Works as root on a fresh Debian 12; uses sudo when run as another user.
set -euo pipefail

packages=(
  g++ make cmake ninja-build pkg-config git ca-certificates
  libpcre2-dev libfmt-dev libutf8proc-dev libcurl4-openssl-dev libssl-dev
  libavformat-dev libavcodec-dev libavutil-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  ffmpeg python3 openssl strace tzdata
  dpkg-dev file groff-base
)
if [[ ${SEQUELLE_FUZZ:-} == 1 ]]; then packages+=(clang libclang-rt-14-dev); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]} == 0)); then
  echo "deps: everything is installed"
  exit 0
fi

sudo=""
if [[ $(id -u) != 0 ]]; then sudo=sudo; fi
echo "deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
