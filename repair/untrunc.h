// The repair tool untrunc: finding or fetching it, choosing the healthy reference segment, and
// rebuilding a segment whose moov atom is missing.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "helpers/result.h"
#include "platform/console.h"
#include "platform/package_install.h"

namespace sequelle {

// Where the package is fetched from and what it must hash to; the defaults are build settings.
struct DownloadSettings {
  std::string url;
  std::string sha256;         // hex, either letter case
  std::string extraCaFile;    // an extra trusted CA bundle (tests); "" for the system's store only
  std::string installFolder;  // where "bin/untrunc" goes; "" for the executable's folder
  PackageInstall install = PlatformPackageInstall();  // what the package is, so what is done with it
  static DownloadSettings FromBuild();
};

struct RepairResult {
  std::optional<std::string> repairedFile;  // a file longer than 0 bytes, on success
  std::optional<std::string> error;         // a short reason, on failure
};

class Untrunc {
  static constexpr char kRepairedSuffix[] = ".fix";

 public:
  // How untrunc is started (a bare name or a path); set by EnsureUntruncOkAsync.
  static std::optional<std::string> UntruncPath;
  // The healthy segment every repair of the run uses; set once, never changed.
  static std::optional<std::string> ReferenceFile;

  // True when untrunc can be started: by its bare name, from "bin" beside the executable, or
  // after fetching it. Prints its own progress and errors.
  static bool EnsureUntruncOkAsync(Console& console, const DownloadSettings& settings = DownloadSettings::FromBuild());
  // True when UntruncPath can be started (with -V); its exit code does not matter.
  static bool CheckExists();
  // The download step for the kind of package in `settings`; every failure becomes false after
  // "无法下载包：…".
  static bool DownloadPackageAsync(Console& console, const DownloadSettings& settings);
  // Fetches the package (the program itself), checks its digest and installs it as bin/untrunc.
  static Result<void> DownloadLinuxPackageAsync(Console& console, const DownloadSettings& settings);
  // Fetches the package (an installer) into the temporary folder, checks its digest, then runs
  // it in the install folder and waits for it. Whether it put bin/untrunc in place is for the
  // caller to check; an error when it could not be fetched, matched or started.
  static Result<void> DownloadWindowsPackageAsync(Console& console, const DownloadSettings& settings);
  // Streams `url` into the file `path` with the progress bar; an error for any failure.
  static Result<void> DownloadPackageAsync(Console& console, const std::string& url, const std::string& path,
                                           const DownloadSettings& settings);

  // Chooses the reference for a segment without moov atom, unless one is set already.
  static void OnAtomMoovNotFound(const std::vector<std::string>& files, const std::string& file, Console& console);
  // Runs untrunc on `file` with the reference; the copy is `file` + ".fix", owned by the caller.
  // Throws std::runtime_error when untrunc cannot be started at all.
  // The name of the repaired copy of `file`, and back: the original of a path, which is the
  // path itself unless it names a repaired copy.
  static std::string RepairedCopyOf(const std::string& file) { return file + kRepairedSuffix; }
  static std::string OriginalOf(const std::string& path) {
    return path.ends_with(kRepairedSuffix) ? path.substr(0, path.size() - (sizeof kRepairedSuffix - 1)) : path;
  }
  static RepairResult TryUntruncVideoFileAsync(const std::string& file, Console& console);
  // After a group merged: its last file becomes the reference when none is set.
  static void LogSucceedCombine(const std::vector<std::string>& files);
  // True exactly for the reference (compared byte for byte).
  static bool IsReferencedByUntrunc(const std::string& file);
};

}  // namespace sequelle
