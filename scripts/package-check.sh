#!/usr/bin/env bash
# Runs lintian on the Debian package, then installs it on a fresh minimal Debian 12 and checks it
# there: debootstrap (minbase) into a temporary folder, apt-get install of the .deb, a merge of a
# sample camera folder, the manual page, the systemd units with the drop-in that the generator
# writes, and the nightly wrapper, then a purge. Any lintian error (E:) fails the check.
#
# Usage: scripts/package-check.sh [DEB]
#        (run as root; default: the newest build-package/sequelle_*.deb)
# Environment: BUILD (build folder, default build-package), PACKAGE_CHECK_CACHE (where
# debootstrap keeps the packages it downloads, default /var/cache/sequelle-package-check).
# Prints one PASS or FAIL line at the end; exits 1 on failure.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
deb=${1:-}
if [[ -z $deb ]]; then
  buildDir=${BUILD:-build-package}
  [[ $buildDir == /* ]] || buildDir=$root/$buildDir
  deb=$(ls -t "$buildDir"/sequelle_*.deb 2>/dev/null | head -n 1) || true
fi
if [[ -z $deb || ! -f $deb ]]; then
  echo "package-check: FAIL: no package found; run make package first" >&2
  exit 1
fi
deb=$(readlink -f -- "$deb")
if [[ $(id -u) != 0 ]]; then
  echo "package-check: FAIL: must run as root (debootstrap, chroot and mount need it)" >&2
  exit 1
fi

step() { printf '== %s  %s\n' "$(date +%T)" "$*"; }

# Only this check needs debootstrap and lintian, so they are installed here rather than by
# scripts/deps.sh.
export DEBIAN_FRONTEND=noninteractive
# ffmpeg makes the sample recordings (scripts/deps.sh has it too).
for program in debootstrap lintian ffmpeg; do
  if ! command -v "$program" >/dev/null; then
    step "installing $program"
    apt-get update -q >/dev/null
    apt-get install -y -q --no-install-recommends "$program" >/dev/null
  fi
done

# The Debian mirror this machine uses for bookworm (one-line or deb822 sources).
debian_mirror() {
  local files=(/etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources)
  local existing=() f
  for f in "${files[@]}"; do [[ -f $f ]] && existing+=("$f"); done
  ((${#existing[@]} > 0)) || return 0
  awk '
    FNR == 1 { uris = ""; suites = "" }
    FILENAME ~ /\.list$/ && $1 == "deb" {
      i = 2
      if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
      if ($(i + 1) == "bookworm") { print $i; exit }
      next
    }
    FILENAME ~ /\.sources$/ {
      if ($1 == "URIs:") uris = $2
      if ($1 == "Suites:") suites = " " substr($0, index($0, $2)) " "
      if (NF == 0 || $0 ~ /^#/) next
    }
    FILENAME ~ /\.sources$/ && uris != "" && suites ~ / bookworm / { print uris; exit }
    FILENAME ~ /\.sources$/ && NF == 0 { uris = ""; suites = "" }
  ' "${existing[@]}"
}
mirror=$(debian_mirror)
mirror=${mirror:-http://deb.debian.org/debian}

work=$(mktemp -d /var/tmp/sequelle-package-check.XXXXXX)
target=$work/root
mounts=()
cleanup() {
  local status=$? i failed=0
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    umount -R "${mounts[i]}" 2>/dev/null || umount -R -l "${mounts[i]}" 2>/dev/null || failed=1
  done
  # Never delete through a mount that is still there (the chroot's /dev is the host's).
  if ((failed == 0)) && ! grep -qF " $work/" /proc/self/mounts; then
    rm -rf --one-file-system -- "$work"
  else
    echo "package-check: left $work in place: a mount below it could not be removed" >&2
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

failures=()
checks=0
check() {  # check DESCRIPTION COMMAND...: records a failure instead of stopping
  local what=$1
  shift
  checks=$((checks + 1))
  if "$@"; then
    echo "  ok: $what"
  else
    echo "  FAILED: $what"
    failures+=("$what")
  fi
}
finish() {
  if ((${#failures[@]} == 0)); then
    echo "package-check: PASS ($checks checks, $(basename "$deb") on Debian 12 minbase)"
    exit 0
  fi
  echo "package-check: FAIL (${#failures[@]} of $checks checks failed: $(IFS=';' && echo "${failures[*]}"))"
  exit 1
}

# in_chroot COMMAND...: runs a command in the new system with a clean environment.
in_chroot() {
  chroot "$target" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    TZ=UTC DEBIAN_FRONTEND=noninteractive "$@"
}

step "lintian $(basename "$deb")"
# Info, pedantic and experimental tags are shown to be read; only errors fail the check. lintian
# notes that it runs as root, which this script must.
lintianStatus=0
lintian --display-info --display-experimental --pedantic --tag-display-limit 0 --fail-on none "$deb" \
  >"$work/lintian.log" 2>&1 || lintianStatus=$?
sed 's/^/  | /' "$work/lintian.log"
lintianErrors=$(grep -c '^E: ' "$work/lintian.log" || true)
# With --fail-on none, lintian's status only says whether it could check the package at all.
check "lintian ran (status $lintianStatus)" test "$lintianStatus" = 0
check "lintian reports no error (found $lintianErrors)" test "$lintianErrors" = 0

cache=${PACKAGE_CHECK_CACHE:-/var/cache/sequelle-package-check}
mkdir -p "$cache"
step "debootstrap --variant=minbase bookworm from $mirror (log: $work/debootstrap.log)"
if ! debootstrap --variant=minbase --cache-dir="$cache" bookworm "$target" "$mirror" >"$work/debootstrap.log" 2>&1; then
  tail -n 20 "$work/debootstrap.log"
  failures+=("debootstrap")
  finish
fi
mounts+=("$target/proc")
mount -t proc proc "$target/proc"
mounts+=("$target/dev")
mount --rbind /dev "$target/dev"
mount --make-rslave "$target/dev"
# The packages apt-get downloads in the chroot are kept too, for the next check.
mkdir -p "$cache/archives/partial"
mounts+=("$target/var/cache/apt/archives")
mount --bind "$cache/archives" "$target/var/cache/apt/archives"
cp /etc/resolv.conf "$target/etc/resolv.conf" 2>/dev/null || true

step "making the sample recordings"
segments=$root/tests/fixtures/make-segments
sample=$work/sample
export MAKE_SEGMENTS_CACHE=$work/segment-cache
# 18 July: three date-form segments; 19 July: two seconds-form segments (UTC in the chroot).
"$segments" series "$sample/rec/cam1" h264-aac date 20240718080000 3 600 01 >/dev/null
"$segments" series "$sample/rec/cam2" h264-aac secs "$(date -u -d '2024-07-19 09:00:00' +%s)" 2 600 >/dev/null
"$segments" series "$sample/rec 2/front door" h264-aac date 20240720100000 2 600 "" >/dev/null
install -d -m 755 "$target/tmp/pkg"
install -m 644 "$deb" "$target/tmp/pkg/"
cp -r "$sample/rec" "$sample/rec 2" "$target/tmp/"
debName=$(basename "$deb")

step "apt-get install ./$debName (log: $work/apt.log)"
installed=0
if in_chroot sh -c "cd /tmp/pkg && apt-get update -q && apt-get install -y -q ./$debName man-db" >"$work/apt.log" 2>&1; then
  installed=1
else
  tail -n 30 "$work/apt.log"
fi
check "apt-get installs the package and its dependencies" test "$installed" = 1
((installed == 1)) || finish
check "/usr/bin/sequelle is installed" test -x "$target/usr/bin/sequelle"
installed_in_chroot() { in_chroot dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
for dependency in ffmpeg libavformat59 libavcodec59 libavutil57 libcurl4 libssl3; do
  check "$dependency came with it" installed_in_chroot "$dependency"
done
check "nightly.conf is a conffile" \
  bash -c "chroot '$target' dpkg-query -W -f='\${Conffiles}' sequelle | grep -q '/etc/sequelle/nightly.conf'"

step "sequelle -o /tmp/out /tmp/rec"
status=0
in_chroot sequelle -o /tmp/out /tmp/rec >"$work/run.log" 2>&1 || status=$?
tr '\r' '\n' <"$work/run.log" | grep -v '^[[:space:]]*$' | tail -n 6 | sed 's/^/  | /'
check "the merge exits with status 0 (got $status)" test "$status" = 0
check "2024-07/18.mkv was written" test -s "$target/tmp/out/2024-07/18.mkv"
check "2024-07/19.mkv was written" test -s "$target/tmp/out/2024-07/19.mkv"
olds=$(find "$target/tmp/rec" -name '*.mp4.old' | wc -l)
check "the five sources were renamed to .old (found $olds)" test "$olds" = 5
duration=$(in_chroot ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 /tmp/out/2024-07/18.mkv || true)
check "18.mkv holds the three 2 s segments (ffprobe: ${duration:-none} s)" \
  awk -v d="${duration:-0}" 'BEGIN { exit !(d > 5.5 && d < 6.5) }'

step "manual page"
in_chroot sh -c 'MANWIDTH=80 man --warnings sequelle' >"$work/man.txt" 2>"$work/man.err" || true
check "man sequelle renders the page" grep -q '^EXIT STATUS' "$work/man.txt"
check "man sequelle renders without warnings" test ! -s "$work/man.err"
[[ -s $work/man.err ]] && sed 's/^/  | /' "$work/man.err"
check "README.md is in /usr/share/doc/sequelle" test -f "$target/usr/share/doc/sequelle/README.md"
check "the copyright file is machine-readable" \
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  "$target/usr/share/doc/sequelle/copyright"
packageVersion=$(in_chroot dpkg-query -W -f='${Version}' sequelle)
changelogHead=$(in_chroot sh -c 'zcat /usr/share/doc/sequelle/changelog.Debian.gz | head -n 1')
check "changelog.Debian.gz starts with version $packageVersion ($changelogHead)" \
  test "${changelogHead#sequelle ($packageVersion) }" != "$changelogHead"

step "systemd units and the generator"
for unit in sequelle-nightly.service sequelle-nightly.timer sequelle-nightly-notify@.service; do
  check "$unit is installed" test -f "$target/usr/lib/systemd/system/$unit"
done
check "the notice's script is installed and executable" test -x "$target/usr/lib/sequelle/sequelle-nightly-notify"
check "the timer is not enabled" bash -c "! ls '$target'/etc/systemd/system/*.wants/sequelle-nightly.* >/dev/null 2>&1"
generator=/usr/lib/systemd/system-generators/sequelle-nightly-generator
check "the generator is installed and executable" test -x "$target$generator"
# No systemd runs in the chroot, so the generator is run by hand, as systemd would run it, on a
# configuration with spaces, a home folder, a comment and a relative folder. Its drop-in goes
# to /etc/systemd/system, where the verification below reads it.
cat >"$target/tmp/generator.conf" <<'CONF'
# written by package-check
output=/srv/video/merged days
options=-d
/home/alice/front door
cam2
CONF
generatorStatus=0
in_chroot SEQUELLE_NIGHTLY_CONFIG=/tmp/generator.conf "$generator" /etc/systemd/system /tmp /tmp \
  >"$work/generator.log" 2>&1 || generatorStatus=$?
dropIn=$target/etc/systemd/system/sequelle-nightly.service.d/50-nightly-folders.conf
[[ -f $dropIn ]] && sed 's/^/  | /' "$dropIn"
check "the generator exits with status 0 (got $generatorStatus)" test "$generatorStatus" = 0
expectedDropIn=$'[Service]\nReadWritePaths="/srv/video/merged days"\nReadWritePaths="-/home/alice/front door"\nProtectHome=read-only'
check "its drop-in opens the two absolute folders and makes the homes read-only" \
  test "$(grep -v '^#' "$dropIn" 2>/dev/null)" = "$expectedDropIn"
# Everything above ran without systemd. Only now is it installed, to verify the units (their
# ExecStart and Documentation included) against the installed package.
if in_chroot apt-get install -y -q --no-install-recommends systemd >"$work/systemd.log" 2>&1; then
  verified=0
  in_chroot systemd-analyze verify /usr/lib/systemd/system/sequelle-nightly.service \
    /usr/lib/systemd/system/sequelle-nightly.timer \
    /usr/lib/systemd/system/sequelle-nightly-notify@sequelle-nightly.service.service >"$work/verify.log" 2>&1 &&
    verified=1
  sed 's/^/  | /' "$work/verify.log"
  check "systemd-analyze verify accepts the units and the drop-in" test "$verified" = 1
  # The unit's debug dump is the only offline view of how systemd parsed the quoted folders.
  parsed=$(in_chroot env SYSTEMD_LOG_LEVEL=debug systemd-analyze verify sequelle-nightly.service 2>&1 |
    sed -n -E 's/^[[:space:]]+ReadWritePaths: //p' | head -n 1)
  check "systemd reads the folders whole (ReadWritePaths: $parsed)" \
    test "$parsed" = "/srv/video/merged days -/home/alice/front door"
  # The exposure rating (0 to 10, lower is tighter) keeps the sandbox from being lost unseen.
  securityStatus=0
  in_chroot systemd-analyze security --offline=yes --threshold=25 sequelle-nightly.service \
    >"$work/security.log" 2>&1 || securityStatus=$?
  grep 'Overall exposure' "$work/security.log" | sed 's/^/  | /'
  check "systemd-analyze security rates the service's exposure at most 2.5" test "$securityStatus" = 0
else
  tail -n 5 "$work/systemd.log" | sed 's/^/  | /'
  echo "  (systemd could not be installed in the chroot: units not verified)"
fi

rm -rf -- "$target/etc/systemd/system/sequelle-nightly.service.d"

step "nightly wrapper over a folder with spaces"
cat >"$target/etc/sequelle/nightly.conf" <<'CONF'
# written by package-check
output=/tmp/nightly out
options=-d
/tmp/rec 2
CONF
status=0
in_chroot /usr/lib/sequelle/sequelle-nightly >"$work/nightly.log" 2>&1 || status=$?
check "sequelle-nightly exits with status 0 (got $status)" test "$status" = 0
check "it wrote /tmp/nightly out/2024-07/20.mkv" test -s "$target/tmp/nightly out/2024-07/20.mkv"
left=$(find "$target/tmp/rec 2" -type f | wc -l)
check "options=-d deleted its sources (left: $left)" test "$left" = 0

step "apt-get remove --purge -y sequelle"
in_chroot apt-get remove --purge -y -q sequelle >"$work/purge.log" 2>&1 || tail -n 20 "$work/purge.log"
check "/usr/bin/sequelle is gone" test ! -e "$target/usr/bin/sequelle"
check "the units are gone" test ! -e "$target/usr/lib/systemd/system/sequelle-nightly.timer"
check "/etc/sequelle is gone" test ! -e "$target/etc/sequelle"
check "the man page is gone" test ! -e "$target/usr/share/man/man1/sequelle.1.gz"
check "the generator is gone" test ! -e "$target$generator"

finish
