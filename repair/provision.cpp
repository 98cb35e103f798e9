#include "helpers/text.h"
#include "platform/file_io.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "repair/sha256.h"
#include "repair/untrunc.h"

namespace sequelle {
namespace {

const std::string kUntruncName = ExecutableName("untrunc");

std::string InstallFolder(const DownloadSettings& settings) {
  return settings.installFolder.empty() ? ApplicationRunTimeContext::GetProcessMainModuleDirectory()
                                        : settings.installFolder;
}

std::string InstalledPath(const DownloadSettings& settings) {
  return JoinPath(JoinPath(InstallFolder(settings), "bin"), kUntruncName);
}

}  // namespace

DownloadSettings DownloadSettings::FromBuild() {
  return {SEQUELLE_UNTRUNC_URL, SEQUELLE_UNTRUNC_SHA256, SEQUELLE_EXTRA_CA_FILE, ""};
}

bool Untrunc::CheckExists() {
  if (!UntruncPath) return false;
  Result<ChildProcess> started =
      ChildProcess::Start({*UntruncPath, "-V"}, {ChildInput::kInherit, ChildOutput::kInherit, "", {}});
  if (!started) return false;
  started.value().Wait();
  return true;
}

bool Untrunc::EnsureUntruncOkAsync(Console& console, const DownloadSettings& settings) {
  UntruncPath = kUntruncName;
  if (CheckExists()) return true;
  UntruncPath = InstalledPath(settings);
  if (CheckExists()) return true;
  console.WriteLine("指定了自动修复错误的视频文件，但未找到 untrunc 可执行文件。正在自动下载，请稍等...");
  if (!DownloadPackageAsync(console, settings)) {
    console.WriteLine("错误：未能成功下载所需的工具包。");
    return false;
  }
  if (CheckExists()) return true;
  console.WriteLine("错误：未能检测到所需所需的工具包。");
  return false;
}

bool Untrunc::DownloadPackageAsync(Console& console, const DownloadSettings& settings) {
  const Result<void> done = settings.install == PackageInstall::kRunInstaller
                                ? DownloadWindowsPackageAsync(console, settings)
                                : DownloadLinuxPackageAsync(console, settings);
  if (!done) {
    console.WriteLine("无法下载包：" + done.error().text);
    return false;
  }
  return true;
}

namespace {

// What the build must have set before anything is fetched: an https address, and the digest
// without which nothing downloaded is installed or run.
Result<void> CheckDownloadSettings(const DownloadSettings& settings) {
  if (settings.url.empty()) {
    return MakeError("本程序构建时未设置下载地址（SEQUELLE_UNTRUNC_URL），请自行安装 untrunc");
  }
  // The package is a program that will be run: it comes over https only.
  if (settings.url.size() < 8 || !EqualsIgnoreCase(std::string_view(settings.url).substr(0, 8), "https://")) {
    return MakeError("下载地址必须使用 https：" + settings.url);
  }
  if (settings.sha256.empty()) {
    return MakeError("本程序构建时未设置校验值（SEQUELLE_UNTRUNC_SHA256），不能安装下载的程序");
  }
  return {};
}

// Fetches the package into a new file of its own in `folder`, under a name nobody could have
// planted a file or link for, and checks its digest. The file is removed on every failure, and
// is executable when it is handed back.
Result<TemporaryFile> FetchCheckedPackage(Console& console, const DownloadSettings& settings,
                                          const std::string& folder) {
  Result<TemporaryFile> unique = CreateUniqueFile(folder, ".untrunc.download-");
  if (!unique) return unique.error();
  TemporaryFile& partial = unique.value();
  if (Result<void> fetched = Untrunc::DownloadPackageAsync(console, settings.url, partial.path(), settings); !fetched) {
    return fetched.error();
  }
  const Result<std::string> digest = Sha256OfFile(partial.path());
  if (!digest) return digest.error();
  if (!EqualsIgnoreCase(digest.value(), settings.sha256)) {
    return MakeError("SHA-256 校验失败：下载的文件为 " + digest.value() + "，应为 " + settings.sha256);
  }
  if (Result<void> executable = MakeExecutable(partial.path()); !executable) return executable.error();
  return unique;
}

}  // namespace

Result<void> Untrunc::DownloadLinuxPackageAsync(Console& console, const DownloadSettings& settings) {
  if (Result<void> checked = CheckDownloadSettings(settings); !checked) return checked;
  const std::string binFolder = JoinPath(InstallFolder(settings), "bin");
  if (const Result<void> made = CreateDirectories(binFolder); !made) return made;
  // Fetched beside its final place, so that the last step is one rename on the same file system.
  Result<TemporaryFile> fetched = FetchCheckedPackage(console, settings, binFolder);
  if (!fetched) return fetched.error();
  if (Result<void> moved = ReplaceFile(fetched.value().path(), InstalledPath(settings)); !moved) return moved;
  fetched.value().Release();
  return {};
}

Result<void> Untrunc::DownloadWindowsPackageAsync(Console& console, const DownloadSettings& settings) {
  if (Result<void> checked = CheckDownloadSettings(settings); !checked) return checked;
  const std::string tempFolder = TempDirectory();
  Result<TemporaryFile> fetched = FetchCheckedPackage(console, settings, tempFolder);
  if (!fetched) return fetched.error();
  // Only a package whose digest matched takes the package's name, in one rename that replaces
  // whatever was there: a file planted under that name beforehand is never run. The package is
  // removed again once the installer is done.
  const std::string package = JoinPath(tempFolder, kUntruncName);
  if (Result<void> moved = ReplaceFile(fetched.value().path(), package); !moved) {
    return MakeError("无法写入文件 " + package + "：" + moved.error().text);
  }
  fetched.value().Release();
  const TemporaryFile placed(package);
  // No arguments; the console is shared, so the installer's own output and questions reach the
  // user; it unpacks into the folder it is started in.
  Result<ChildProcess> started =
      ChildProcess::Start({package}, {ChildInput::kInherit, ChildOutput::kInherit, InstallFolder(settings), {}});
  if (!started) return MakeError("无法运行安装包 " + package + "：" + started.error().text);
  // Its exit code decides nothing: what counts is whether bin/untrunc can be started afterwards.
  started.value().Wait();
  return {};
}

}  // namespace sequelle
