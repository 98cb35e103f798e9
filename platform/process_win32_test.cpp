#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/text_win32.h"
#include "tests/win32/test_support.h"

namespace sequelle {
namespace {

using testing::RunChild;
using testing::ScopedVariable;
using testing::ScratchFolder;
using testing::TestChildPath;
using testing::TestProgramFolder;

std::vector<std::string> SplitAtNul(const std::string& text) {
  std::vector<std::string> parts;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\0', start);
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Reads the child's "ready <pid>" line: from then on it is running and waiting.
std::string ReadHandshake(ChildProcess& child) {
  std::string line;
  char c = 0;
  while (line.find('\n') == std::string::npos) {
    const Result<size_t> read = child.StdoutReader().Read(&c, 1);
    if (!read || read.value() == 0) break;
    line += c;
  }
  return line;
}

TEST(ChildProcessWin32, GivesTheExitCodeAsASigned32BitNumber) {
  const std::int64_t rows[] = {0, 3, 255, 256, -1, static_cast<std::int32_t>(0xC0000005), 2147483647};
  for (const std::int64_t code : rows) {
    SCOPED_TRACE(code);
    const testing::ChildRun run = RunChild({TestChildPath(), "exit", std::to_string(code)});
    EXPECT_EQ(code, run.exitCode) << run.err;
  }
}

TEST(ChildProcessWin32, TheChildGetsEveryArgumentBackAsItWasGiven) {
  const std::vector<std::string> arguments = {"-i",
                                              "D:\\监控\\前门 1\\2024-07\\18.mkv",
                                              "title=a \"b\"",
                                              "D:\\out\\",
                                              "",
                                              "C:\\My Videos\\",
                                              "a\\\\\"b",
                                              "-c:v",
                                              "copy"};
  std::vector<std::string> argv = {TestChildPath(), "args"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const testing::ChildRun run = RunChild(argv);
  ASSERT_EQ(0, run.exitCode) << run.err;
  EXPECT_EQ(arguments, SplitAtNul(run.out));
}

TEST(ChildProcessWin32, AChildThatInheritsTheOutputWritesWhereItsParentDoes) {
  // The test child starts its own child with the output inherited: that one's arguments come
  // back through the pipe the test reads, and its exit code through its parent's.
  const testing::ChildRun run = RunChild({TestChildPath(), "relay", "args", "前门 1", ""});
  EXPECT_EQ(0, run.exitCode) << run.err;
  EXPECT_EQ(std::string("前门 1\0\0", 10), run.out);
  EXPECT_EQ(7, RunChild({TestChildPath(), "relay", "exit", "7"}).exitCode);
}

TEST(ChildProcessWin32, InputEnvironmentAndFolderAreThoseAskedFor) {
  ScratchFolder folder;
  const testing::ChildRun input =
      RunChild({TestChildPath(), "stdin"}, {ChildInput::kNullDevice, ChildOutput::kPipes, "", {}});
  EXPECT_EQ("0", input.out) << input.err;

  const testing::ChildRun cwd = RunChild(
      {TestChildPath(), "cwd"}, {ChildInput::kNullDevice, ChildOutput::kPipes, Narrow(folder.path().wstring()), {}});
  EXPECT_TRUE(std::filesystem::equivalent(folder.path(), std::filesystem::path(Widen(cwd.out)))) << cwd.out << cwd.err;

  const struct {
    std::optional<std::wstring> parent;
    std::string seen;
  } rows[] = {{std::nullopt, "tuned|kept|"}, {L"the user's 值", "the user's 值|kept|"}, {L"", "|kept|"}};
  ScopedVariable other(L"SEQUELLE_TEST_OTHER", L"kept");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.seen);
    ScopedVariable variable(L"SEQUELLE_TEST_TUNING", row.parent);
    const testing::ChildRun run =
        RunChild({TestChildPath(), "env", "SEQUELLE_TEST_TUNING", "SEQUELLE_TEST_OTHER"},
                 {ChildInput::kNullDevice, ChildOutput::kPipes, "", {{"SEQUELLE_TEST_TUNING", "tuned"}}});
    EXPECT_EQ(row.seen, run.out) << run.err;
  }
}

TEST(ChildProcessWin32, AChildStartsWithAnErrorModeThatShowsNoDialog) {
  // A missing DLL or a crash of the child then ends it with its status instead of a dialog that
  // waits for a click. Windows hands the parent's error mode to the child; Wine starts every
  // process with its own, so there only the parent's is seen.
  const UINT before = ::SetErrorMode(0);  // gtest sets a mode of its own
  const testing::ChildRun run = RunChild({TestChildPath(), "errormode"});
  const UINT after = ::SetErrorMode(before);
  ASSERT_EQ(0, run.exitCode) << run.err;
  const unsigned wanted = SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX;
  EXPECT_EQ(wanted, after & wanted);
  const bool wine = ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  if (!wine) {
    EXPECT_EQ(wanted, static_cast<unsigned>(std::stoul(run.out)) & wanted) << run.out;
  }
}

TEST(ChildProcessWin32, KillAndSignalEndAHangingChildWithMinusTheNumber) {
  const struct {
    int signalNumber;  // 0: Kill
    ExitCode expected;
  } rows[] = {{0, -9}, {2, -2}, {21, -21}, {1, -1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.signalNumber);
    Result<ChildProcess> started =
        ChildProcess::Start({TestChildPath(), "hang"}, {ChildInput::kNullDevice, ChildOutput::kPipes, "", {}});
    ASSERT_TRUE(started.ok()) << started.error().text;
    ChildProcess& child = started.value();
    ASSERT_EQ("ready", ReadHandshake(child).substr(0, 5));
    EXPECT_TRUE(child.IsRunning());
    ExitCode other = 0;
    std::jthread waiter([&] { other = child.Wait(); });
    if (row.signalNumber == 0) {
      child.Kill();
    } else {
      child.Signal(row.signalNumber);
    }
    EXPECT_EQ(row.expected, child.Wait());
    waiter.join();
    EXPECT_EQ(row.expected, other);
    EXPECT_FALSE(child.IsRunning());
    child.Kill();  // once it has ended, neither changes its code
    child.Signal(2);
    EXPECT_EQ(row.expected, child.Wait());
    char byte = 0;
    const Result<size_t> rest = child.StdoutReader().Read(&byte, 1);
    ASSERT_TRUE(rest.ok()) << rest.error().text;
    EXPECT_EQ(0u, rest.value());  // the end of the stream, not a hang
  }
}

TEST(ChildProcessWin32, WhatAChildStartsEndsWithIt) {
  Result<ChildProcess> started =
      ChildProcess::Start({TestChildPath(), "grandchild"}, {ChildInput::kNullDevice, ChildOutput::kPipes, "", {}});
  ASSERT_TRUE(started.ok()) << started.error().text;
  const std::string handshake = ReadHandshake(started.value());
  ASSERT_EQ("ready ", handshake.substr(0, 6)) << handshake;
  const DWORD grandchildId = std::stoul(handshake.substr(6));
  const HANDLE grandchild = ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, grandchildId);
  ASSERT_NE(nullptr, grandchild) << DescribeWindowsError(::GetLastError());
  started.value().Kill();
  started.value().Wait();
  // Its job closes with the child's last handle and takes the grandchild along; the time limit
  // only keeps a failure from hanging the test.
  const DWORD waited = ::WaitForSingleObject(grandchild, 30000);
  EXPECT_EQ(WAIT_OBJECT_0, waited);
  if (waited != WAIT_OBJECT_0) ::TerminateProcess(grandchild, 1);  // it would hang CTest
  ::CloseHandle(grandchild);
}

class ProgramLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = L"sequelle-lookup-" + std::to_wstring(::GetCurrentProcessId()) + L".exe";
    programFolderCopy_ = TestProgramFolder() / name_;
    for (const auto& folder : {TestProgramFolder(), current_.path(), onPath_.path()}) {
      std::filesystem::copy_file(std::filesystem::path(Widen(TestChildPath())), folder / name_);
    }
    std::filesystem::copy_file(std::filesystem::path(Widen(TestChildPath())), onPath_.path() / L"cmd.exe");
    before_ = std::filesystem::current_path();
    std::filesystem::current_path(current_.path());
  }
  void TearDown() override {
    std::filesystem::current_path(before_);
    std::error_code ignored;
    std::filesystem::remove(programFolderCopy_, ignored);
  }

  std::wstring name_;
  std::filesystem::path programFolderCopy_;
  ScratchFolder current_;
  ScratchFolder onPath_;
  std::filesystem::path before_;
};

TEST_F(ProgramLookup, ProgramFolderThenCurrentFolderThenSystemFoldersThenPath) {
  ScopedVariable path(L"PATH", onPath_.path().wstring() + L";C:\\windows\\system32");
  const std::string name = Narrow(name_);
  // Found by FindProgram, and the very file that runs: the child names its own path.
  auto expectFoundIn = [&](const std::filesystem::path& folder) {
    const std::optional<std::string> found = FindProgram(name);
    ASSERT_TRUE(found.has_value());
    EXPECT_TRUE(std::filesystem::equivalent(folder / name_, std::filesystem::path(Widen(*found)))) << *found;
    const testing::ChildRun run = RunChild({name, "path"});
    ASSERT_EQ(0, run.exitCode) << run.err;
    EXPECT_TRUE(std::filesystem::equivalent(folder / name_, std::filesystem::path(Widen(run.out)))) << run.out;
  };
  expectFoundIn(TestProgramFolder());
  std::filesystem::remove(programFolderCopy_);
  expectFoundIn(current_.path());
  std::filesystem::remove(current_.path() / name_);
  expectFoundIn(onPath_.path());

  // A name without an extension is taken with ".exe", and the system folder comes before PATH.
  const std::optional<std::string> cmd = FindProgram("cmd");
  ASSERT_TRUE(cmd.has_value());
  wchar_t system[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
  EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::path(std::wstring(system, length)) / L"cmd.exe",
                                          std::filesystem::path(Widen(*cmd))))
      << *cmd;

  std::filesystem::remove(onPath_.path() / name_);
  EXPECT_FALSE(FindProgram(name).has_value());
  const Result<ChildProcess> missing = ChildProcess::Start({name}, {});
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(std::string::npos, missing.error().text.find(name)) << missing.error().text;
}

}  // namespace
}  // namespace sequelle
