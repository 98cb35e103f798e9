#!/usr/bin/env bash
# Cross-builds, from Debian's source packages, what a MinGW-w64 build of the tool needs, into
# build-windows/deps: PCRE2 (8-bit), utf8proc, {fmt} and GoogleTest as static libraries, and
# ffmpeg 5.1 as DLLs with ffmpeg.exe and ffprobe.exe. Installs the missing build packages first.
# A library is built again only when Debian's source version (or its recipe below) changed; a
# run with nothing to build takes a few seconds. Works as root on a fresh Debian 12.
# What is built and why: scripts/windows-deps.md.
set -euo pipefail

cd "$(dirname "$0")/.."
root=$PWD
top=$root/build-windows
prefix=$top/deps
downloads=$top/src
work=$top/work
logs=$top/logs
apt_dir=$top/apt
toolchain=$root/cmake/mingw-w64-x86_64.cmake
host=x86_64-w64-mingw32
jobs=$(nproc)

say() { printf 'windows-deps: %s\n' "$*"; }
die() { printf 'windows-deps: %s\n' "$*" >&2; exit 1; }

install_missing_packages() {
  # wine64 only recommends the `wine` launcher (and a 32-bit wine32 that needs i386), so the
  # launcher is named here; nasm assembles ffmpeg's x86 SIMD code.
  local packages=(
    gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    wine64 wine dpkg-dev xz-utils ca-certificates nasm pkg-config make cmake ninja-build zip unzip
  )
  local missing=() p
  for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  ((${#missing[@]} == 0)) && return 0
  local sudo=""
  [[ $(id -u) != 0 ]] && sudo=sudo
  say "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q >/dev/null
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
}

# apt-get or apt-cache with a source list, package lists and cache of its own under build-windows/apt: the
# system's apt configuration and state stay as they are. Sandbox::User=root because _apt may
# not write into the work tree.
apt_private() {
  local program=$1
  shift
  "$program" -q -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt_dir/parts" \
    -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache" \
    -o APT::Sandbox::User=root "$@"
}

update_source_lists() {
  mkdir -p "$apt_dir/parts" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  rm -f "$apt_dir/parts/"*
  if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
    sed -E 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$apt_dir/parts/debian-src.sources"
  elif grep -qE '^deb[[:space:]]' /etc/apt/sources.list 2>/dev/null; then
    sed -nE 's/^deb([[:space:]])/deb-src\1/p' /etc/apt/sources.list >"$apt_dir/parts/debian-src.list"
  else
    die "no Debian source found in /etc/apt/sources.list.d/debian.sources or /etc/apt/sources.list"
  fi
  # Unchanged lists cost one small request per suite. Offline, the lists of the last run still
  # name the versions that are built.
  if ! apt_private apt-get update >"$logs/apt-update.log" 2>&1; then
    compgen -G "$apt_dir/lists/*Sources" >/dev/null || { cat "$logs/apt-update.log" >&2; die "apt-get update failed"; }
    say "apt-get update failed, using the source lists of the last run"
  fi
}

# The versions of a source package in Debian's lists, newest first, with their epochs.
source_versions() {
  local sorted=() v i
  while read -r v; do
    for ((i = ${#sorted[@]}; i > 0; i--)); do
      dpkg --compare-versions "$v" le "${sorted[i - 1]}" && break
      sorted[i]=${sorted[i - 1]}
    done
    sorted[i]=$v
  done < <(apt_private apt-cache showsrc --only-source "$1" 2>/dev/null | awk '/^Version:/ { print $2 }' | sort -u)
  ((${#sorted[@]} > 0)) || die "no source package $1 in Debian's lists"
  printf '%s\n' "${sorted[@]}"
}

# Fetches a source package's files into $downloads; fails when one of them cannot be had.
download_source() {
  local package=$1 version=$2 name=$3
  mkdir -p "$downloads"
  [[ -f $downloads/${package}_${version#*:}.dsc ]] && return 0
  (cd "$downloads" && apt_private apt-get source --download-only "$package=$version") >>"$logs/$name.log" 2>&1
}

# Unpacks a fetched source package, Debian's patches applied, into $work/<name>-src.
unpack_source() {
  local package=$1 version=$2 name=$3
  rm -rf "$work/$name-src"
  # The .dsc's signature is not checked here (that needs debian-keyring); apt-get source
  # already checked every file against the signed archive's hashes.
  dpkg-source -x "$downloads/${package}_${version#*:}.dsc" "$work/$name-src" >>"$logs/$name.log" 2>&1 ||
    die "dpkg-source -x ${package}_${version#*:}.dsc failed, see $logs/$name.log"
}

# Configures, builds and installs a CMake project with the project's own toolchain file, so
# the libraries are built exactly the way the tool will be.
cmake_build() {
  local name=$1
  shift
  cmake -S "$work/$name-src" -B "$work/$name" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DSEQUELLE_WINDOWS_DEPS="$prefix" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=OFF "$@"
  nice -n 10 cmake --build "$work/$name" -j "$jobs"
  cmake --install "$work/$name"
}

# Static libraries: the tool then ships as one program beside ffmpeg's DLLs.
build_pcre2() {
  cmake_build pcre2 -DPCRE2_BUILD_PCRE2_8=ON -DPCRE2_BUILD_PCRE2_16=OFF -DPCRE2_BUILD_PCRE2_32=OFF \
    -DPCRE2_SUPPORT_JIT=ON -DPCRE2_SUPPORT_UNICODE=ON -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_BUILD_TESTS=OFF
  # Without PCRE2_STATIC the header declares every function dllimport. PCRE2's CMake build
  # leaves the define out of the .pc file (its autotools build puts it in).
  sed -i -E 's/^(Cflags: .*[^ ]) *$/\1 -DPCRE2_STATIC/' "$prefix/lib/pkgconfig/libpcre2-8.pc" "$prefix/lib/pkgconfig/libpcre2-posix.pc"
  grep -q -- '-DPCRE2_STATIC' "$prefix/lib/pkgconfig/libpcre2-8.pc"
}

build_utf8proc() {
  cmake_build utf8proc -DUTF8PROC_INSTALL=ON -DUTF8PROC_ENABLE_TESTING=OFF
  # The .pc file passes on the define that builds the DLL (dllexport); a program linking the
  # static library needs UTF8PROC_STATIC instead.
  sed -i 's/-DUTF8PROC_EXPORTS/-DUTF8PROC_STATIC/' "$prefix/lib/pkgconfig/libutf8proc.pc"
  grep -q -- '-DUTF8PROC_STATIC' "$prefix/lib/pkgconfig/libutf8proc.pc"
}

build_fmt() {
  cmake_build fmt -DFMT_DOC=OFF -DFMT_TEST=OFF -DFMT_INSTALL=ON
}

# gtest_disable_pthreads: with the -posix compiler CMake finds winpthreads, and GoogleTest would
# be built with GTEST_HAS_PTHREAD=1, while its headers in a test program decide on Windows
# threads: two layouts of its Mutex in one program.
build_googletest() {
  cmake_build googletest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=ON
}

# Only what the tool and its tests ask of ffmpeg: the concat demuxer with the bitstream filters
# it and the muxers insert, the three output formats, the record (ffmetadata), decoders for the
# tests' checks (`-f null` encodes with wrapped_avframe and pcm_s16le) and AAC for the audio
# retry with the filters ffmpeg puts before an encoder. No external library and nothing GPL or
# nonfree: the result is LGPL-2.1-or-later. --disable-autodetect also turns off the thread
# probe, so Windows threads are asked for by name. -no-pthread: the -posix compiler links
# winpthreads into everything, where configure then finds clock_gettime and nanosleep, and
# avutil would need libwinpthread-1.dll beside it; ffmpeg has Windows calls for both.
ffmpeg_configure_flags=(
  --target-os=mingw32 --arch=x86_64 "--cross-prefix=$host-"
  "--cc=$host-gcc-posix" "--cxx=$host-g++-posix" --extra-ldflags=-no-pthread
  --enable-shared --disable-static
  --disable-autodetect --enable-w32threads
  --disable-everything --disable-doc --disable-debug --disable-network
  --disable-avdevice --disable-swscale --disable-postproc --disable-ffplay
  "--enable-demuxer=concat,mov,matroska,ffmetadata"
  "--enable-muxer=matroska,mp4,mov,ffmetadata,null"
  "--enable-parser=h264,hevc,aac"
  "--enable-bsf=h264_mp4toannexb,hevc_mp4toannexb,aac_adtstoasc,extract_extradata,null"
  "--enable-decoder=aac,h264,hevc,pcm_alaw,pcm_mulaw"
  "--enable-encoder=aac,pcm_s16le,wrapped_avframe"
  "--enable-filter=aresample,aformat,anull,null,format"
  "--enable-protocol=file,pipe"
)

build_ffmpeg() {
  mkdir -p "$work/ffmpeg"
  cd "$work/ffmpeg"
  "$work/ffmpeg-src/configure" --prefix="$prefix" "${ffmpeg_configure_flags[@]}"
  nice -n 10 make -j"$jobs"
  make install
}

# What a stamp records besides the version: the text of the recipe, so that a changed
# configure line builds again too.
recipe_of() {
  {
    declare -f "build_$1"
    if [[ $1 == ffmpeg ]]; then declare -p ffmpeg_configure_flags; fi
  } | sha256sum | cut -c1-12
}

# Builds <name> from Debian source package <package> unless its stamp says that the newest
# version was built with this recipe; sets built=1 when it built. A version whose files the
# archive does not serve (seen: a security update's .dsc answered 404) gives way to the next
# older one.
build_if_changed() {
  local name=$1 package=$2 version="" versions candidate recipe stamp started status=0 fetching=0
  versions=$(source_versions "$package")
  recipe=$(recipe_of "$name")
  stamp=$prefix/stamps/$name
  for candidate in $versions; do
    if [[ -f $stamp && $(<"$stamp") == "$candidate $recipe" ]]; then
      say "$name $candidate: up to date"
      return
    fi
    if ((!fetching)); then
      : >"$logs/$name.log"
      fetching=1
    fi
    if download_source "$package" "$candidate" "$name"; then
      version=$candidate
      break
    fi
    say "$name $candidate: the archive does not serve its source, trying an older version"
  done
  [[ -n $version ]] || die "$name: no version of source package $package could be fetched, see $logs/$name.log"
  started=$SECONDS
  say "$name $version: building (log: ${logs#"$root/"}/$name.log)"
  unpack_source "$package" "$version" "$name"
  # Started apart and waited for: in a `||` or `if` context bash would ignore set -e inside
  # the build, which would then go on past a failed step.
  ("build_$name") >>"$logs/$name.log" 2>&1 &
  wait $! || status=$?
  if ((status != 0)); then
    tail -n 25 "$logs/$name.log" >&2
    die "$name $version: the build failed, see $logs/$name.log"
  fi
  mkdir -p "$prefix/stamps"
  printf '%s %s\n' "$version" "$recipe" >"$stamp"
  rm -rf "${work:?}/$name" "${work:?}/$name-src"
  say "$name $version: done in $((SECONDS - started)) s"
  built=1
}

install_missing_packages
mkdir -p "$prefix" "$logs" "$work"
update_source_lists

built=0
build_if_changed pcre2 pcre2
build_if_changed utf8proc utf8proc
build_if_changed fmt fmtlib
build_if_changed googletest googletest
build_if_changed ffmpeg ffmpeg

if ((built)); then
  scripts/windows-deps-check.sh
else
  say "nothing to build (scripts/windows-deps-check.sh checks the result under Wine)"
fi
