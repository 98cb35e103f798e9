#include "helpers/text.h"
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
  const Result<void> done = DownloadLinuxPackageAsync(console, settings);
  if (!done) {
    console.WriteLine("无法下载包：" + done.error().text);
    return false;
  }
  return true;
}

Result<void> Untrunc::DownloadLinuxPackageAsync(Console& console, const DownloadSettings& settings) {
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
  const std::string binFolder = JoinPath(InstallFolder(settings), "bin");
  if (const Result<void> made = CreateDirectories(binFolder); !made) return made;
  // The package is written beside its final place under a name of its own, so that nobody can
  // plant a file or link for it and the last step is one rename on the same file system. A
  // failed or mismatching download is removed on the way out.
  Result<TemporaryFile> unique = CreateUniqueFile(binFolder, ".untrunc.download-");
  if (!unique) return unique.error();
  TemporaryFile& partial = unique.value();

  if (Result<void> fetched = DownloadPackageAsync(console, settings.url, partial.path(), settings); !fetched) {
    return fetched;
  }
  const Result<std::string> digest = Sha256OfFile(partial.path());
  if (!digest) return digest.error();
  if (!EqualsIgnoreCase(digest.value(), settings.sha256)) {
    return MakeError("SHA-256 校验失败：下载的文件为 " + digest.value() + "，应为 " + settings.sha256);
  }
  if (Result<void> executable = MakeExecutable(partial.path()); !executable) return executable;
  if (Result<void> moved = ReplaceFile(partial.path(), InstalledPath(settings)); !moved) return moved;
  partial.Release();
  return {};
}

}  // namespace sequelle
