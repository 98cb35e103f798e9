/*
 * Loads real DLLs into the test process to check where they come from and what a failed load
 * reports. One test goes through LoadLibav and asks Windows for each module's folder; the other
 * gives OpenSharedLibrary missing, loadable and broken names.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "media/libav_loader.h"
#include "platform/shared_library.h"
#include "platform/text_win32.h"
#include "tests/win32/test_support.h"

namespace sequelle {
namespace {

using testing::TestProgramFolder;

std::filesystem::path FolderOf(HMODULE library) {
  std::wstring path(32768, L'\0');
  // The call returns the length without the terminator, so the resize cuts the buffer to the path
  // itself.
  path.resize(::GetModuleFileNameW(library, path.data(), static_cast<DWORD>(path.size())));
  return std::filesystem::path(path).parent_path();
}

// CMake puts ffmpeg's DLLs beside the test program, as the zip puts them beside sequelle.exe.
TEST(SharedLibraryWin32, TheProberLoadsFfmpegsDllsFromBesideTheProgram) {
  const Result<const LibavLibrary*> libav = LoadLibav();
  ASSERT_TRUE(libav.ok()) << libav.error().text;
  EXPECT_STREQ("h264", libav.value()->codec_name(AV_CODEC_ID_H264));
  for (const wchar_t* name : {L"avutil-57.dll", L"avcodec-59.dll", L"avformat-59.dll"}) {
    // GetModuleHandleW loads nothing and adds no reference: null means LoadLibav did not bring
    // this DLL in.
    const HMODULE library = ::GetModuleHandleW(name);
    ASSERT_NE(nullptr, library) << Narrow(name);
    EXPECT_TRUE(std::filesystem::equivalent(TestProgramFolder(), FolderOf(library)))
        << Narrow(FolderOf(library).wstring());
  }
}

TEST(SharedLibraryWin32, TheFirstNameThatLoadsIsTakenAndAFailureSaysWhy) {
  std::string reason;
  // The first name's failure fills reason, and the second's success does not clear it: only the
  // pointer tells success.
  void* system = OpenSharedLibrary({"sequelle-no-such-library.dll", "kernel32.dll"}, reason);
  ASSERT_NE(nullptr, system) << reason;
  EXPECT_NE(nullptr, FindSymbol(system, "GetTickCount64"));
  EXPECT_EQ(nullptr, FindSymbol(system, "sequelle_no_such_function"));

  EXPECT_EQ(nullptr, OpenSharedLibrary({"sequelle-no-such-library.dll"}, reason));
  EXPECT_NE(std::string::npos, reason.find("sequelle-no-such-library.dll")) << reason;

  // A file beside the program that is no DLL: refused with the loader's reason, no dialog box.
  const std::wstring broken = L"sequelle-broken-" + std::to_wstring(::GetCurrentProcessId()) + L".dll";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // loader opens it.
  std::ofstream(TestProgramFolder() / broken) << "not a library";
  EXPECT_EQ(nullptr, OpenSharedLibrary({Narrow(broken).c_str()}, reason));
  std::filesystem::remove(TestProgramFolder() / broken);
  EXPECT_NE(std::string::npos, reason.find(Narrow(broken))) << reason;
}

}  // namespace
}  // namespace sequelle
