/*
 * Runs real shell and sleep processes to check how children are started, read, ended and looked up
 * on a POSIX system. A typical test starts a child, reads its pipes if it has them, then compares
 * what Wait returns. Environment variables and the working folder belong to the whole test
 * process, so changes to them are scoped or undone before later checks.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "platform/fs.h"
#include "tests/support.h"

namespace sequelle {
namespace {

using testing::ScopedEnv;
using testing::TempFolder;
using testing::WriteFile;
using testing::WriteProgram;

// `$$` is the shell's own pid, so the last two scripts die by a signal: 15 comes back as -15,
// while a plain exit 255 stays 255.
TEST(ChildProcessSeam, GivesExitCodesAndMapsASignalDeathToANonZeroCode) {
  const struct {
    std::string script;
    ExitCode expected;
  } rows[] = {{"exit 0", 0}, {"exit 3", 3}, {"exit 255", 255}, {"kill -9 $$", -9}, {"kill -15 $$", -15}};
  for (const auto& row : rows) {
    Result<ChildProcess> child = ChildProcess::Start({"sh", "-c", row.script}, {});
    ASSERT_TRUE(child.ok()) << child.error().text;
    EXPECT_EQ(row.expected, child.value().Wait()) << row.script;
  }
}

TEST(ChildProcessSeam, PassesArgumentsAsTheyAreWithoutAShell) {
  TempFolder folder;
  // The second "sh" becomes `$0`, leaving four arguments for `"$@"`; the empty last one still
  // prints its bar, hence the double bar at the end.
  Result<ChildProcess> child =
      ChildProcess::Start({"sh", "-c", "printf '%s|' \"$@\"; pwd >&2", "sh", "a b", "$HOME", "'q'", ""},
                          {ChildInput::kNullDevice, ChildOutput::kPipes, folder.path(), {}});
  ASSERT_TRUE(child.ok());
  char buffer[256];
  const Result<size_t> out = child.value().StdoutReader().Read(buffer, sizeof buffer);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ("a b|$HOME|'q'||", std::string(buffer, out.value()));
  const Result<size_t> err = child.value().StderrReader().Read(buffer, sizeof buffer);
  EXPECT_EQ(folder.path() + "\n", std::string(buffer, err.value()));
  EXPECT_EQ(0, child.value().Wait());
}

// A variable that is set but empty counts as set: the default "tuned" is not added and the child
// prints "|kept".
TEST(ChildProcessSeam, ADefaultVariableIsSetOnlyWhereTheParentHasNone) {
  const struct {
    std::optional<std::string> parent;
    std::string seen;
  } rows[] = {{std::nullopt, "tuned|kept"}, {"the user's", "the user's|kept"}, {"", "|kept"}};
  ScopedEnv other("SEQUELLE_TEST_OTHER", "kept");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.parent.value_or("(not set)"));
    ScopedEnv variable("SEQUELLE_TEST_TUNING", row.parent);
    Result<ChildProcess> child =
        ChildProcess::Start({"sh", "-c", "printf '%s|%s' \"$SEQUELLE_TEST_TUNING\" \"$SEQUELLE_TEST_OTHER\""},
                            {ChildInput::kNullDevice, ChildOutput::kPipes, "", {{"SEQUELLE_TEST_TUNING", "tuned"}}});
    ASSERT_TRUE(child.ok());
    std::string out;
    ReadToEnd(child.value().StdoutReader(), [&](std::string_view bytes) { out += bytes; });
    // Reading the pipes one after the other works because this script writes next to nothing to
    // stderr; a child that filled that pipe would block before closing stdout.
    ReadToEnd(child.value().StderrReader());
    EXPECT_EQ(0, child.value().Wait());
    EXPECT_EQ(row.seen, out);
  }
}

TEST(ChildProcessSeam, KillEndsAHangingChildAndWaitIsSafeFromTwoThreads) {
  Result<ChildProcess> child = ChildProcess::Start({"sleep", "30"}, {});
  ASSERT_TRUE(child.ok());
  EXPECT_TRUE(child.value().IsRunning());
  const auto started = std::chrono::steady_clock::now();
  ExitCode other = 0;
  // Whichever thread enters Wait first reaps the child; the other gets the stored code. `other` is
  // read only after the join.
  std::jthread waiter([&] { other = child.value().Wait(); });
  child.value().Kill();
  EXPECT_EQ(-SIGKILL, child.value().Wait());
  waiter.join();
  EXPECT_EQ(-SIGKILL, other);
  EXPECT_FALSE(child.value().IsRunning());
  child.value().Kill();  // a second call does nothing
  // Well below the 30 seconds of the sleep, so the child cannot have ended by itself.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

// `cat` meets the end of its input at once; on an inherited terminal it would wait for typing.
TEST(ChildProcessSeam, TheChildGetsTheNullDeviceAsInputWhenAsked) {
  Result<ChildProcess> child =
      ChildProcess::Start({"sh", "-c", "cat; echo done"}, {ChildInput::kNullDevice, ChildOutput::kPipes, "", {}});
  ASSERT_TRUE(child.ok());
  char buffer[64];
  const Result<size_t> out = child.value().StdoutReader().Read(buffer, sizeof buffer);
  EXPECT_EQ("done\n", std::string(buffer, out.value()));
  EXPECT_EQ(0, child.value().Wait());
}

TEST(ProgramLookup, SearchesTheCurrentFolderThenPathAndReportsAMissingProgram) {
  TempFolder folder;
  WriteProgram(folder / "only-here", "#!/bin/sh\nexit 7\n");
  WriteFile(folder / "not-runnable", "#!/bin/sh\nexit 7\n");
  const std::string before = CurrentDirectory().value();
  ASSERT_EQ(0, ::chdir(folder.path().c_str()));
  {
    // With this PATH only the executable's folder and the current folder can supply a program, so
    // even `sh` is not found.
    ScopedEnv path("PATH", "/nonexistent");
    EXPECT_EQ(folder / "only-here", FindProgram("only-here").value_or(""));
    EXPECT_FALSE(FindProgram("not-runnable").has_value());
    EXPECT_FALSE(FindProgram("sh").has_value());
    Result<ChildProcess> missing = ChildProcess::Start({"no-such-program-here"}, {});
    EXPECT_FALSE(missing.ok());
    Result<ChildProcess> local = ChildProcess::Start({"only-here"}, {});
    ASSERT_TRUE(local.ok());
    EXPECT_EQ(7, local.value().Wait());
  }
  ASSERT_EQ(0, ::chdir(before.c_str()));
  EXPECT_TRUE(FindProgram("sh").has_value());
}

}  // namespace
}  // namespace sequelle
