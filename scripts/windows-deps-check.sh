#!/usr/bin/env bash
# Checks build-windows/deps under Wine: ffmpeg.exe merges real segments with the command line
# the tool gives it (Windows paths, a CR LF list), its DLLs need no MinGW runtime DLL, and a
# C++ test program built with cmake/mingw-w64-x86_64.cmake links the static libraries and runs
# under CTest. Needs Linux ffmpeg and ffprobe for the segments and the checks. Keeps its
# folder in /tmp when something fails.
set -euo pipefail

cd "$(dirname "$0")/.."
root=$PWD
prefix=${SEQUELLE_WINDOWS_DEPS:-$root/build-windows/deps}
bin=$prefix/bin
export WINEDEBUG=-all
# Console programs need neither Wine Mono nor Gecko; a new Wine prefix would offer to fetch them.
export WINEDLLOVERRIDES="mscoree,mshtml="

tmp=$(mktemp -d /tmp/sequelle-windows-check.XXXXXX)
trap 'status=$?; if ((status == 0 && ${KEEP:-0} == 0)); then rm -rf "$tmp"; else echo "windows-deps-check: files kept in $tmp" >&2; fi' EXIT

say() { printf 'windows-deps-check: %s\n' "$*"; }
fail() { printf 'windows-deps-check: FAILED: %s\n' "$*" >&2; exit 1; }
# As CTest runs them: Wine's server and services then hold none of the pipes read here.
wine=$root/cmake/wine-run.sh
# Wine shows the Linux root as drive Z:.
winpath() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }

for tool in wine ffmpeg ffprobe cmake ninja; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/windows-deps.sh and scripts/deps.sh install it)"
done

# A DLL from the MinGW runtime (libgcc_s_seh-1, libwinpthread-1, libstdc++-6) would have to be
# shipped beside the programs; everything else they import is part of Windows.
for file in "$bin"/*.exe "$bin"/*.dll; do
  while read -r dll; do
    if [[ ${dll,,} == lib* && ! -f $bin/$dll ]]; then fail "$(basename "$file") imports $dll, which is not in $bin"; fi
  done < <(x86_64-w64-mingw32-objdump -p "$file" | awk '/DLL Name:/ { print $3 }')
done
say "the DLLs and programs import nothing but Windows and each other"

say "ffmpeg.exe -version (Wine's first start in a new prefix takes about 20 s)"
"$wine" "$bin/ffmpeg.exe" -version >"$tmp/version.txt" 2>"$tmp/version.err" </dev/null || fail "ffmpeg.exe -version: exit $?"
say "  $(head -n 1 "$tmp/version.txt" | tr -d '\r')"
"$wine" "$bin/ffmpeg.exe" -hide_banner -L </dev/null 2>&1 | tr -s '\r\n' '  ' |
  grep -q 'GNU Lesser General Public License .* version 2.1 of the License, or (at your option) any later' ||
  fail "ffmpeg.exe -L does not say LGPL-2.1-or-later"

tests/fixtures/make-segments "$tmp/aac" h264-aac 'a 1.mp4' b.mp4 >/dev/null
tests/fixtures/make-segments "$tmp/alaw" h264-alaw 'a 1.mp4' b.mp4 >/dev/null
# µ-law, as other cameras write it: the A-law segments with their audio in the other G.711 law.
mkdir -p "$tmp/mulaw"
for name in 'a 1.mp4' b.mp4; do
  ffmpeg -v error -nostdin -i "$tmp/alaw/$name" -map 0 -c:v copy -c:a pcm_mulaw -f mov "$tmp/mulaw/$name" ||
    fail "the µ-law segment $name could not be made"
done
for kind in aac alaw mulaw; do
  printf "file '%s'\r\nfile '%s'\r\n" "$(winpath "$tmp/$kind/a 1.mp4")" "$(winpath "$tmp/$kind/b.mp4")" >"$tmp/$kind.list"
  printf "file '%s'\nfile '%s'\n" "$tmp/$kind/a 1.mp4" "$tmp/$kind/b.mp4" >"$tmp/$kind.linux.list"
done
# Two chapters and a tag, as the tool's record is written.
printf ';FFMETADATA1\ncomment=check\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=2000\ntitle=a 1.mp4\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=2000\nEND=4000\ntitle=b.mp4\n' >"$tmp/record.txt"

probe() { ffprobe -v error "$@" -of csv=p=0 | tr -d '\r\n'; }
# ffmpeg's log without line-end and address differences between the two builds.
masked() { tr -d '\r' <"$1" | sed -E 's/ @ (0x)?[0-9a-fA-F]+\]/ @ ADDR]/g'; }
packets() { ffprobe -v error -show_entries packet=stream_index,pts,dts,size,flags -of csv=p=0 "$1"; }
packet_counts() { ffprobe -v error -show_entries packet=stream_index -of csv=p=0 "$1" | sort | uniq -c; }

# merge NAME LIST AUDIO FORMAT [record]: one concat run of ffmpeg.exe and the same run of Linux
# ffmpeg. The Windows file must hold about 4 s, the 20 video frames of the two 2 s segments and
# AAC audio; a stream copy must give the very packets Linux ffmpeg gives, a re-encode as many;
# ffmpeg.exe must decode it and say what Linux ffmpeg says about it.
merge() {
  local name=$1 list=$2 audio=$3 format=$4 record=${5:-} out duration frames codec
  out=$tmp/$name.$format
  local -a windows=(-hide_banner -safe 0 -f concat -i "$(winpath "$tmp/$list.list")")
  local -a linux=(-hide_banner -safe 0 -f concat -i "$tmp/$list.linux.list")
  if [[ -n $record ]]; then
    windows+=(-f ffmetadata -i "$(winpath "$tmp/record.txt")")
    linux+=(-f ffmetadata -i "$tmp/record.txt")
  fi
  windows+=(-c:v copy -c:a "$audio")
  linux+=(-c:v copy -c:a "$audio")
  if [[ -n $record ]]; then
    windows+=(-map_metadata 1 -map_chapters 1)
    linux+=(-map_metadata 1 -map_chapters 1)
  fi
  windows+=(-f "$format" "$(winpath "$out")")
  linux+=(-f "$format" "$tmp/$name.linux.$format")
  "$wine" "$bin/ffmpeg.exe" "${windows[@]}" </dev/null >"$tmp/$name.stdout" 2>"$tmp/$name.stderr" ||
    fail "$name: ffmpeg.exe exit $?, see $tmp/$name.stderr"
  ffmpeg "${linux[@]}" </dev/null >/dev/null 2>"$tmp/$name.linux.stderr" || fail "$name: Linux ffmpeg exit $?"
  grep -q 'muxing overhead' "$tmp/$name.stderr" || fail "$name: no summary line in $tmp/$name.stderr"
  duration=$(probe -show_entries format=duration "$out")
  frames=$(probe -count_packets -select_streams v -show_entries stream=nb_read_packets "$out")
  codec=$(probe -select_streams a -show_entries stream=codec_name "$out")
  awk -v d="$duration" 'BEGIN { exit !(d >= 3.9 && d <= 4.4) }' || fail "$name: duration $duration, expected about 4 s"
  [[ $frames == 20 ]] || fail "$name: $frames video frames, expected 20"
  [[ $codec == aac ]] || fail "$name: audio $codec, expected aac"
  if [[ -n $record ]]; then
    [[ $(probe -show_entries chapter=start_time "$out") == 0.0000002.000000 ]] || fail "$name: the chapters are missing"
  fi
  if [[ $audio == copy ]]; then
    cmp -s <(packets "$out") <(packets "$tmp/$name.linux.$format") || fail "$name: other packets than Linux ffmpeg's"
  else
    cmp -s <(packet_counts "$out") <(packet_counts "$tmp/$name.linux.$format") ||
      fail "$name: other packet counts than Linux ffmpeg's"
  fi
  "$wine" "$bin/ffmpeg.exe" -v error -nostdin -i "$(winpath "$out")" -f null - >/dev/null 2>"$tmp/$name.decode" ||
    fail "$name: ffmpeg.exe cannot decode its output, see $tmp/$name.decode"
  ffmpeg -v error -nostdin -i "$out" -f null - >/dev/null 2>"$tmp/$name.linux.decode" || true
  cmp -s <(masked "$tmp/$name.decode") <(masked "$tmp/$name.linux.decode") ||
    fail "$name: ffmpeg.exe and Linux ffmpeg decode it differently, see $tmp/$name.decode and .linux.decode"
  say "  $name: exit 0, ${duration} s, $frames video frames, $codec, as Linux ffmpeg"
}

say "merging two segments with ffmpeg.exe (Z:\\ paths, CR LF list)"
merge copy-mkv-record aac copy matroska record
merge copy-mp4-record aac copy mp4 record
merge alaw-aac-mp4 alaw aac mp4
merge alaw-aac-mkv alaw aac matroska
merge mulaw-aac-mp4 mulaw aac mp4
# The tool's audio retry starts from this refusal; its message must read as on Linux.
if "$wine" "$bin/ffmpeg.exe" -hide_banner -safe 0 -f concat -i "$(winpath "$tmp/alaw.list")" -c:v copy -c:a copy \
  -f mp4 "$(winpath "$tmp/refused.mp4")" </dev/null >/dev/null 2>"$tmp/refused.stderr"; then
  fail "ffmpeg.exe put A-law audio into mp4"
fi
grep -q 'Could not find tag for codec pcm_alaw' "$tmp/refused.stderr" || fail "no pcm_alaw refusal in $tmp/refused.stderr"
say "  alaw-copy-mp4: refused as on Linux"
ffprobe_duration=$("$wine" "$bin/ffprobe.exe" -v error -show_entries format=duration -of csv=p=0 \
  "$(winpath "$tmp/copy-mkv-record.matroska")" </dev/null | tr -d '\r\n')
[[ $ffprobe_duration == "$(probe -show_entries format=duration "$tmp/copy-mkv-record.matroska")" ]] ||
  fail "ffprobe.exe reads $ffprobe_duration s, Linux ffprobe another duration"
say "  ffprobe.exe reads the same duration as Linux ffprobe ($ffprobe_duration s)"

say "building a test program with cmake/mingw-w64-x86_64.cmake against the prefix"
mkdir -p "$tmp/cxx"
cat >"$tmp/cxx/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(windows_deps_check LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 20)
find_package(fmt REQUIRED)
find_package(GTest REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
add_executable(deps_check deps_check.cpp)
target_link_libraries(deps_check PRIVATE fmt::fmt PkgConfig::PCRE2 PkgConfig::UTF8PROC GTest::gmock GTest::gtest_main)
enable_testing()
include(GoogleTest)
gtest_discover_tests(deps_check DISCOVERY_TIMEOUT 120)
EOF
cat >"$tmp/cxx/deps_check.cpp" <<'EOF'
#define PCRE2_CODE_UNIT_WIDTH 8
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pcre2.h>
#include <utf8proc.h>

#include <cstdlib>
#include <future>
#include <string>

TEST(Pcre2, JitMatchesUtf8Names) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  const auto* pattern = reinterpret_cast<PCRE2_SPTR>("(\\d{8})(\\d{6})_\\p{Han}+");
  pcre2_code* code = pcre2_compile(pattern, PCRE2_ZERO_TERMINATED, PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
  ASSERT_NE(nullptr, code);
  EXPECT_EQ(0, pcre2_jit_compile(code, PCRE2_JIT_COMPLETE));
  const std::string name = "01_20240718080000_监控.mp4";
  pcre2_match_data* match = pcre2_match_data_create_from_pattern(code, nullptr);
  ASSERT_EQ(3, pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(name.data()), name.size(), 0, 0, match, nullptr));
  const PCRE2_SIZE* groups = pcre2_get_ovector_pointer(match);
  EXPECT_EQ("20240718", name.substr(groups[2], groups[3] - groups[2]));
  pcre2_match_data_free(match);
  pcre2_code_free(code);
}

TEST(Utf8proc, FoldsCaseAndComposes) {
  utf8proc_uint8_t* folded = nullptr;
  const auto* text = reinterpret_cast<const utf8proc_uint8_t*>("A\xcc\x88" "BC");  // A + combining diaeresis
  ASSERT_GT(utf8proc_map(text, 0, &folded, static_cast<utf8proc_option_t>(UTF8PROC_NULLTERM | UTF8PROC_STABLE |
                                                                           UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD)),
            0);
  EXPECT_EQ(std::string("\xc3\xa4" "bc"), reinterpret_cast<const char*>(folded));
  std::free(folded);
}

TEST(Fmt, FormatsOnAnotherThread) {
  auto text = std::async(std::launch::async, [] { return fmt::format("{:>6.2f}|{:x}", 3.14159, 255); });
  EXPECT_THAT(text.get(), ::testing::StrEq("  3.14|ff"));
}
EOF
cmake -S "$tmp/cxx" -B "$tmp/cxx/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DSEQUELLE_WINDOWS_DEPS="$prefix" >"$tmp/cxx.log" 2>&1 || fail "cmake configure, see $tmp/cxx.log"
cmake --build "$tmp/cxx/build" >>"$tmp/cxx.log" 2>&1 || fail "cmake build, see $tmp/cxx.log"
if x86_64-w64-mingw32-objdump -p "$tmp/cxx/build/deps_check.exe" | grep -i 'DLL Name: lib'; then
  fail "the test program needs a MinGW runtime DLL"
fi
(cd "$tmp/cxx/build" && ctest --output-on-failure) >"$tmp/ctest.log" 2>&1 || fail "ctest, see $tmp/ctest.log"
grep -q '100% tests passed, 0 tests failed out of 3' "$tmp/ctest.log" || fail "ctest did not run 3 tests, see $tmp/ctest.log"
say "  3 of 3 tests passed under Wine via CTest in $(awk '/Total Test time/ { print $(NF - 1) }' "$tmp/ctest.log") s"
say "all checks passed"
