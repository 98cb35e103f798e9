// Linux programs for the Windows tests under Wine: the fixture script, shell snippets and the
// stand-ins' scripts run on the Linux host through tests/host_run.sh. Wine starts a Linux
// program for a Windows one but neither waits for it nor passes its output and exit code back,
// so each run goes through a request folder that the host's script answers in. On Windows
// itself there is no host: HaveHost() is false and the tests that need one skip.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "helpers/result.h"

namespace sequelle::testing {

// True under Wine, where the host's programs can be run.
bool HaveHost();
// The host's form of a Windows path (C:\x -> /root/.wine/drive_c/x, Z:\tmp -> /tmp); nothing
// without a host or for a path Wine cannot map.
std::optional<std::string> HostFormOf(const std::string& windowsPath);
// The Windows form of a host path (/tmp/x -> Z:\tmp\x); nothing without a host.
std::optional<std::string> WindowsFormOf(const std::string& hostPath);

struct HostRequest {
  std::vector<std::string> argv;  // in the host's form, argv[0] a path or a name on the host's PATH
  std::string folder;             // Windows form; "" for the host's current folder
  // Added to the environment the program gets (besides the Windows one, which Wine passes on
  // without PATH, TEMP, TMP and HOME).
  std::vector<std::pair<std::string, std::string>> environment;
  std::optional<std::string> input;  // the bytes of its standard input; /dev/null without
};

using BytesHandler = std::function<void(std::string_view bytes)>;

// One run of a host program, with a request folder of its own in the host's /tmp. Files the
// program is to read can be put there first; they go with the folder when the run is over, or
// when this process is ended while the program runs. Destroyed (or this process ended) while
// the program runs, it has the host kill the program. Move-only.
class HostRun {
 public:
  static Result<HostRun> Prepare();
  HostRun(HostRun&& other) noexcept;
  HostRun& operator=(HostRun&&) = delete;
  HostRun(const HostRun&) = delete;
  HostRun& operator=(const HostRun&) = delete;
  ~HostRun();

  // The request folder, in the Windows and the host's form.
  const std::string& Folder() const { return folder_; }
  const std::string& HostFolder() const { return hostFolder_; }

  // Starts the request (once) and returns at once.
  Result<void> Start(const HostRequest& request);
  // Waits for the started program and returns its exit code (128 + N when signal N ended it),
  // handing on its output in pieces as it comes.
  Result<int> Wait(const BytesHandler& onOut, const BytesHandler& onErr);

 private:
  HostRun(std::string folder, std::string hostFolder)
      : folder_(std::move(folder)), hostFolder_(std::move(hostFolder)) {}
  std::string folder_;
  std::string hostFolder_;
  void* alive_ = nullptr;  // the handle of the file that says this side still waits
  std::string program_;
};

// A stand-in (tests/stand_in_win32.cpp) carries its script after its program image, which
// Windows does not read: the script, its length in 8 bytes (least significant first), then this
// mark.
inline constexpr std::string_view kScriptMark = "sequelle-script!";

// Prepare(), Start() and Wait() in one.
Result<int> RunOnHost(const HostRequest& request, const BytesHandler& onOut, const BytesHandler& onErr);

}  // namespace sequelle::testing
