/*
 * Checks BuildCommandLine from both sides: the exact text it produces, and what Windows' own
 * parser makes of that text. Each accepted argv is built into a line, compared with the expected
 * string, then split again and compared with the argv it came from. The second test feeds in
 * vectors that must give an error instead of a line.
 */
#include "platform/command_line_win32.h"

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/text_win32.h"

namespace sequelle {
namespace {

// What a Windows program gets back from the line: the parse that ffmpeg.exe uses and that the
// C runtime's argv follows.
std::vector<std::string> SplitAsWindowsDoes(const std::string& line) {
  int count = 0;
  wchar_t** parts = ::CommandLineToArgvW(Widen(line).c_str(), &count);
  // The failure text becomes the only element, so the comparison in the test fails and prints the
  // reason.
  if (parts == nullptr) return {"CommandLineToArgvW failed: " + DescribeWindowsError(::GetLastError())};
  std::vector<std::string> argv;
  // Starts at 0, unlike ProgramArguments: the program name has to survive the round trip too.
  for (int i = 0; i < count; ++i) argv.push_back(Narrow(parts[i]));
  ::LocalFree(parts);
  return argv;
}

TEST(CommandLine, QuotesPathsBlanksAndEmptyArgumentsOnlyAndRoundTripsThroughCommandLineToArgvW) {
  const struct {
    std::vector<std::string> argv;
    std::string expected;
  } rows[] = {
      {{"ffmpeg.exe", "-hide_banner", "-safe", "0", "-f", "concat", "-i",
        "C:\\Users\\me\\AppData\\Local\\Temp\\sequelle-concat-XXXX", "-c:v", "copy", "-c:a", "copy", "-f", "matroska",
        "D:\\out\\2024-07\\18.mkv.tmp"},
       "ffmpeg.exe -hide_banner -safe 0 -f concat -i \"C:\\Users\\me\\AppData\\Local\\Temp\\sequelle-concat-XXXX\" "
       "-c:v copy -c:a copy -f matroska \"D:\\out\\2024-07\\18.mkv.tmp\""},
      {{"D:\\tools\\untrunc.exe", "-dst", "D:\\rec\\a.mp4.fix", "D:\\rec\\ref.mp4", "D:\\rec\\a.mp4"},
       "D:\\tools\\untrunc.exe -dst \"D:\\rec\\a.mp4.fix\" \"D:\\rec\\ref.mp4\" \"D:\\rec\\a.mp4\""},
      {{"C:\\Program Files\\ffmpeg\\bin\\ffmpeg.exe", "-i", "D:\\My Videos\\cam 1\\a.mp4"},
       "\"C:\\Program Files\\ffmpeg\\bin\\ffmpeg.exe\" -i \"D:\\My Videos\\cam 1\\a.mp4\""},
      {{"ffmpeg.exe", "-metadata", "title=a \"b\""}, "ffmpeg.exe -metadata \"title=a \\\"b\\\"\""},
      {{"ffmpeg.exe", "a\"b", "x\\\"y"}, "ffmpeg.exe a\\\"b \"x\\\\\\\"y\""},
      {{"ffmpeg.exe", "-i", "D:\\监控\\前门\\2024-07\\18.mkv"}, "ffmpeg.exe -i \"D:\\监控\\前门\\2024-07\\18.mkv\""},
      {{"ffmpeg.exe", "D:\\out\\", "D:\\My Videos\\", "D:\\a\\\\"},
       "ffmpeg.exe \"D:\\out\\\\\" \"D:\\My Videos\\\\\" \"D:\\a\\\\\\\\\""},
      {{"ffmpeg.exe", "", "-y", ""}, "ffmpeg.exe \"\" -y \"\""},
      {{"ffmpeg.exe", "out/18.mkv", "D:18.mkv", "file:x.mkv", "-bsf:a", "a\tb"},
       "ffmpeg.exe \"out/18.mkv\" \"D:18.mkv\" \"file:x.mkv\" -bsf:a \"a\tb\""},
      {{"", "x"}, "\"\" x"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.expected);
    const Result<std::string> line = BuildCommandLine(row.argv);
    ASSERT_TRUE(line.ok()) << line.error().text;
    // The round trip alone would miss needless quotes, since the parser drops them.
    EXPECT_EQ(row.expected, line.value());
    EXPECT_EQ(row.argv, SplitAsWindowsDoes(line.value()));
  }
}

TEST(CommandLine, RefusesWhatNoCommandLineCanCarry) {
  // The length 3 keeps the NUL; without it the string would end after "a".
  const std::vector<std::string> rows[] = {
      {},
      {"ffmpeg.exe", std::string("a\0b", 3)},
      {"C:\\odd\"name.exe", "-version"},
  };
  for (const auto& argv : rows) EXPECT_FALSE(BuildCommandLine(argv).ok()) << (argv.empty() ? "" : argv.back());
}

}  // namespace
}  // namespace sequelle
