#!/bin/bash
# Makes the Windows zip from a MinGW build of the tool (`make windows`):
#   scripts/windows-package.sh BUILD_DIR OUT_DIR
# leaves OUT_DIR/sequelle.exe and OUT_DIR/sequelle-windows-x64.zip, whose folder
# sequelle-windows-x64/ holds the tool, the ffmpeg DLLs it loads to probe files (and what they
# import from the prefix), README.md and README-Windows.txt (both CR LF) and the licences of what is
# built in or shipped, and ffmpeg.exe (cross-built from Debian's source, LGPL) with the DLLs it
# loads: unzipped, the folder runs on a machine that has nothing else.
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR OUT_DIR}
out=${2:?usage: $0 BUILD_DIR OUT_DIR}
here=$(cd "$(dirname "$0")/.." && pwd)
deps=${SEQUELLE_WINDOWS_DEPS:-$here/build-windows/deps}
objdump=x86_64-w64-mingw32-objdump
name=sequelle-windows-x64

fail() { echo "windows-package: $*" >&2; exit 1; }

exe=$build/sequelle.exe
[[ -f $exe ]] || fail "$exe is missing: build the tool first"

# A 64-bit console program (subsystem 3, Windows CUI): a GUI one would get no console and
# print nothing when started from cmd.exe.
description=$(file -b "$exe")
[[ $description == "PE32+ executable (console) x86-64"* ]] || fail "$exe is not a 64-bit console program: $description"
headers=$("$objdump" -p "$exe")
grep -Eq '^Subsystem[[:space:]]+0*3[[:space:]]' <<<"$headers" || fail "$exe has no console subsystem"

imports() { "$objdump" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p'; }

# The program links its runtime statically: it imports nothing but Windows' own DLLs.
while read -r dll; do
  case ${dll,,} in
    libstdc++*|libgcc*|libwinpthread*) fail "$exe imports the MinGW runtime DLL $dll (link with -static)" ;;
  esac
  [[ ! -e $deps/bin/$dll ]] || fail "$exe imports $dll from the prefix; it must load it at run time only"
done < <(imports "$exe")

# The DLLs the prober loads: the major versions the tool was built against (media/libav_loader.cpp),
# then, one level at a time, every DLL of the prefix that those import.
major() { PKG_CONFIG_LIBDIR=$deps/lib/pkgconfig PKG_CONFIG_PATH='' pkg-config --modversion "lib$1" | cut -d. -f1; }
declare -A shipped=()
pending=("avutil-$(major avutil).dll" "avcodec-$(major avcodec).dll" "avformat-$(major avformat).dll")
# ffmpeg.exe, which the tool runs, and what it imports from the prefix.
[[ -f $deps/bin/ffmpeg.exe ]] || fail "$deps/bin/ffmpeg.exe is missing: run make windows-deps"
while read -r imported; do
  if [[ -f $deps/bin/$imported ]]; then pending+=("$imported"); fi
done < <(imports "$deps/bin/ffmpeg.exe")
while ((${#pending[@]})); do
  dll=${pending[0]}
  pending=("${pending[@]:1}")
  [[ -z ${shipped[$dll]:-} ]] || continue
  [[ -f $deps/bin/$dll ]] || fail "$deps/bin/$dll is missing: run make windows-deps"
  shipped[$dll]=1
  while read -r imported; do
    if [[ -f $deps/bin/$imported ]]; then pending+=("$imported"); fi
  done < <(imports "$deps/bin/$dll")
done

# Licences: ffmpeg's DLLs are LGPL 2.1 (shipped as separate, replaceable files, with the offer of
# their source in README-Windows.txt); PCRE2, {fmt}, utf8proc and MinGW-w64's winpthreads are
# built into sequelle.exe, and their licences ask for their notices to go with it.
licence() {  # TARBALL_GLOB MEMBER_PATTERN TARGET
  local tarball
  tarball=$(compgen -G "$here/build-windows/src/$1" | sort -V | tail -n 1)
  [[ -n $tarball ]] || fail "no source archive $1 in build-windows/src for its licence: run make windows-deps"
  local member
  member=$(tar -tf "$tarball" | grep -E "^[^/]+/$2\$" | head -n 1)
  [[ -n $member ]] || fail "no $2 in $tarball"
  tar -xOf "$tarball" "$member" > "$3"
}

stage=$(mktemp -d "${TMPDIR:-/tmp}/sequelle-windows-package.XXXXXX")
trap 'rm -rf "$stage"' EXIT
folder=$stage/$name
mkdir -p "$folder/licenses"
x86_64-w64-mingw32-strip -o "$folder/sequelle.exe" "$exe"
for dll in "${!shipped[@]}"; do cp "$deps/bin/$dll" "$folder/"; done
cp "$deps/bin/ffmpeg.exe" "$folder/"
# The nightly job and its configuration: cmd.exe wants CR LF, and so does Notepad of old.
for file in sequelle-nightly.cmd nightly.conf; do
  sed 's/\r$//; s/$/\r/' "$here/packaging/windows/$file" > "$folder/$file"
done
# The texts with CR LF ends, as Windows' own editors and viewers expect them.
sed 's/\r$//; s/$/\r/' "$here/README.md" > "$folder/README.md"
# The ffmpeg the DLLs were built from, for the offer of its source. Notepad before Windows 10
# 1809 shows a file with LF ends as one line.
ffmpeg_version=$(awk '{print $1; exit}' "$deps/stamps/ffmpeg" 2>/dev/null) || true
[[ -n $ffmpeg_version ]] || fail "$deps/stamps/ffmpeg names no version: run make windows-deps"
sed "s|@FFMPEG_DEBIAN_VERSION@|$ffmpeg_version|; s/\r\$//; s/\$/\r/" "$here/packaging/windows/README-Windows.txt" \
  > "$folder/README-Windows.txt"
cp "$here/packaging/copyright" "$folder/licenses/sequelle.txt"
licence 'ffmpeg_*.orig.tar.?z' 'COPYING.LGPLv2.1' "$folder/licenses/ffmpeg-LGPL-2.1.txt"
licence 'pcre2_*.orig.tar.?z' 'LICENCE' "$folder/licenses/pcre2.txt"
licence 'fmtlib_*.orig.tar.?z' 'LICENSE.rst' "$folder/licenses/fmt.txt"
licence 'utf8proc_*.orig.tar.?z' 'LICENSE.md' "$folder/licenses/utf8proc.txt"
cp /usr/share/doc/mingw-w64-x86-64-dev/copyright "$folder/licenses/mingw-w64-runtime.txt"

mkdir -p "$out"
cp "$folder/sequelle.exe" "$out/sequelle.exe"
zip="$(cd "$out" && pwd)/$name.zip"
rm -f "$zip"
(cd "$stage" && zip -q -X -r "$zip" "$name")
echo "windows-package: $out/sequelle.exe ($(stat -c %s "$out/sequelle.exe") bytes)"
echo "windows-package: $zip ($(stat -c %s "$zip") bytes):"
unzip -l "$zip" | sed 's/^/  /'
