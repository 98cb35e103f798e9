// Fetching the repair tool from a loopback HTTPS server with a CA made for the test. The package
// is of this system's kind (platform/package_install.h): on Linux the program itself, on Windows
// an installer that puts bin\untrunc.exe in place; DownloadInstaller runs the installer on both.
// The server, the certificates and the scripts behind the programs are the host's (under Wine
// the Linux host's, tests/host_win32.h).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/fs.h"
#include "platform/package_install.h"
#include "platform/process.h"
#include "repair/untrunc.h"
#include "tests/support.h"

namespace sequelle::testing {
namespace {

// A file that is no program on any system, and its sha256sum, worked out by hand.
constexpr const char* kNotAProgram = "not a program at all";
constexpr const char* kNotAProgramDigest = "8922d70f634b66ea0c0fd43f667ffb110e75feb11c59e41c493a8a3c65f18277";
// The script of the tool the packages deliver: it answers -V.
constexpr const char* kTool = "#!/bin/sh\necho 'untrunc stand-in'\nexit 0\n";

// RSA keys, not EC: Wine 8 now and then fails to verify an ECDSA signature that is sound (about
// one certificate in a hundred: "CNG_VerifySignature Failed to verify signature").
// Makes, with the host's openssl, the CA "Sequelle Test `caName`" in `folder` (ca.pem, ca.key)
// and the certificate it signs for a server on localhost and 127.0.0.1 (server.pem,
// server.key); what failed, or "". The CA's name ends in the folder's, so that no CA another
// run left in the user's store can be taken for its issuer.
std::string MakeCertificates(const std::string& folder, const std::string& caName) {
  WriteFile(PathIn(folder, "ext"), "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n");
  const std::string host = HostPath(folder);
  const std::vector<std::vector<std::string>> steps = {
      {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", host + "/ca.key", "-out",
       host + "/ca.pem", "-days", "2", "-subj", "/CN=Sequelle Test " + caName + " " + FileNameOf(folder)},
      {"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", host + "/server.key", "-out", host + "/server.csr",
       "-subj", "/CN=localhost"},
      {"openssl", "x509", "-req", "-in", host + "/server.csr", "-CA", host + "/ca.pem", "-CAkey", host + "/ca.key",
       "-CAcreateserial", "-out", host + "/server.pem", "-days", "2", "-extfile", host + "/ext"},
  };
  for (const auto& step : steps) {
    const RunResult made = RunHost(step);
    if (made.exitCode != 0) return "openssl " + step[1] + ": " + made.output;
  }
  return "";
}

// The test CA and the server certificate it signs, made once for the process and trusted until
// it ends (ScopedTrustedCa). Once: under Wine a process reads the user's Root store at its
// first certificate check and keeps what it read, so a CA trusted after that would not count.
struct TestCa {
  TestCa() : error(MakeCertificates(folder.path(), "CA")) {
    if (!error.empty()) return;
    trust.emplace(folder / "ca.pem");
    error = trust->error();
  }
  TempFolder folder;
  std::string error;  // "" once the CA is made and trusted
  std::optional<ScopedTrustedCa> trust;
};

const TestCa& TheTestCa() {
  static const TestCa ca;
  return ca;
}

class Download : public ::testing::Test {
 protected:
  Download() { settings_.installFolder = scratch_ / "app"; }

  void SetUp() override {
    if (!HaveHost()) GTEST_SKIP() << "the server and the certificates are made by the host's python3 and openssl";
    if (RunHost({"sh", "-c", "command -v openssl && command -v python3 && command -v sha256sum"}).exitCode != 0) {
      GTEST_SKIP() << "openssl, python3 and sha256sum are needed";
    }
    Untrunc::UntruncPath.reset();
    Untrunc::ReferenceFile.reset();
    std::filesystem::create_directories(FsPath(Temp()));
    std::filesystem::create_directories(FsPath(settings_.installFolder));
    const TestCa& ca = TheTestCa();
    ASSERT_EQ("", ca.error);

    if (settings_.install == PackageInstall::kRunInstaller) WriteFile(scratch_ / "tool", ProgramBytes(kTool));
    const std::string package = Package();
    Serve(package);  // the server reads the package at each request
    ASSERT_NO_FATAL_FAILURE(StartServer(ca.folder.path(), "port", server_, base_));
    settings_.url = base_ + "/p/bin-utils/linux-x64/untrunc";
    settings_.sha256 = Sha256Sum(package);
    settings_.extraCaFile = ca.folder / "ca.pem";
    // Last: the CA's folder, made above at the process's first test, lies in the real one.
    temp_.emplace(Temp());
  }

  // Starts tests/https_server.py with the server certificate in `certificates`
  // (MakeCertificates), serving package_. It writes its port to the file `port` in the scratch
  // folder (and its plain listener's to `port`.http); `base` becomes its address.
  void StartServer(const std::string& certificates, const std::string& port,
                   std::optional<BackgroundHostProgram>& server, std::string& base) const {
    const std::string host = HostPath(certificates);
    Result<BackgroundHostProgram> started = BackgroundHostProgram::Start(
        {"python3", std::string(SEQUELLE_SOURCE_DIR) + "/tests/https_server.py", host + "/server.pem",
         host + "/server.key", HostPath(package_), HostPath(scratch_ / port)});
    ASSERT_TRUE(started.ok()) << started.error().text;
    server.emplace(std::move(started).value());
    // The server writes its port once it listens; a loaded machine may take long to start it.
    for (int i = 0; i < 4800 && !Exists(scratch_ / port); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(Exists(scratch_ / port));
    // By name: the certificate names 127.0.0.1 as well, but Wine matches no IP address entry
    // of a certificate's subjectAltName.
    base = "https://localhost:" + ReadFile(scratch_ / port);
  }

  // The name and the place of the installed tool.
  static std::string InstalledName() { return ExecutableName("untrunc"); }
  std::string Installed() const { return scratch_ / ("app/bin/" + InstalledName()); }
  // The tool's temporary folder, where an installer is fetched to.
  std::string Temp() const { return scratch_ / "tmp"; }

  // The package of the kind settings_.install says: the tool itself, or an installer that notes
  // how it was started (installer-ran, in the folder it runs in) and copies the tool into bin/.
  std::string Package() const {
    if (settings_.install == PackageInstall::kPlaceAsProgram) return ProgramBytes(kTool);
    return ProgramBytes("#!/bin/sh\necho \"$# $PWD\" > installer-ran\nmkdir -p bin\ncp '" +
                        HostPath(scratch_ / "tool") + "' bin/" + InstalledName() + "\nchmod 755 bin/" +
                        InstalledName() + "\n");
  }
  // Serves `bytes` as the package from the next request on.
  void Serve(const std::string& bytes) const { WriteFile(package_, bytes); }
  // The SHA-256 of `bytes` in hex, worked out by the host's sha256sum.
  std::string Sha256Sum(const std::string& bytes) const {
    WriteFile(scratch_ / "digested", bytes);
    const RunResult sum = RunHost({"sha256sum", HostPath(scratch_ / "digested")});
    EXPECT_EQ(0, sum.exitCode) << sum.output;
    return sum.output.substr(0, 64);
  }

  TempFolder scratch_;
  std::string package_ = scratch_ / "package";
  std::optional<BackgroundHostProgram> server_;
  std::string base_;
  DownloadSettings settings_;
  ScopedEnv path_{"PATH", SystemOnlyPath()};  // no untrunc there
  std::optional<ScopedTempDirectory> temp_;
};

TEST_F(Download, FetchesChecksAndInstallsTheToolThenFindsIt) {
  CapturingConsole console;
  ASSERT_TRUE(Untrunc::EnsureUntruncOkAsync(console, settings_)) << console.Text();
  EXPECT_EQ(Installed(), Untrunc::UntruncPath);
  EXPECT_TRUE(ProgramBytes(kTool) == ReadFile(Installed()));
  if (HasFileModes()) {
    EXPECT_EQ(static_cast<std::filesystem::perms>(0755),
              std::filesystem::status(FsPath(Installed())).permissions() & std::filesystem::perms::all);
  }
  const std::string text = console.Text();
  EXPECT_TRUE(
      text.starts_with("指定了自动修复错误的视频文件，但未找到 untrunc 可执行文件。正在自动下载，请稍等...\n正在从 " +
                       settings_.url + " 下载数据 ...\n[0.00 %] 0 字节/"))
      << text;
  EXPECT_NE(std::string::npos, text.find("\x1b[2K\r下载完成，耗时 ")) << text;
  // No partial file left, and no installer.
  EXPECT_EQ(std::vector<std::string>{InstalledName()}, ListFolder(scratch_ / "app/bin"));
  EXPECT_TRUE(ListFolder(Temp()).empty());

  // A second run finds the installed tool without downloading.
  CapturingConsole again;
  EXPECT_TRUE(Untrunc::EnsureUntruncOkAsync(again, settings_));
  EXPECT_EQ("", again.Text());
}

TEST_F(Download, FollowsARedirect) {
  settings_.url = base_ + "/redirect";
  CapturingConsole console;
  EXPECT_TRUE(Untrunc::EnsureUntruncOkAsync(console, settings_)) << console.Text();
}

TEST_F(Download, EveryBrokenAnswerFailsWithItsReasonAndInstallsNothing) {
  const struct {
    std::string path;
    std::string reason;
  } rows[] = {
      {"/missing", "无法下载包：服务器返回状态码 404\n"},
      {"/short", "无法下载包：" + HttpsFailureText(HttpsFailure::kBodyCutShort)},
      {"/nolength", "无法下载包：响应中没有 Content-Length\n"},
      {"/empty", "无法下载包：SHA-256 校验失败"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    settings_.url = base_ + row.path;
    CapturingConsole console;
    EXPECT_FALSE(Untrunc::EnsureUntruncOkAsync(console, settings_));
    const std::string text = console.Text();
    EXPECT_NE(std::string::npos, text.find(row.reason)) << text;
    EXPECT_TRUE(text.ends_with("错误：未能成功下载所需的工具包。\n")) << text;
    EXPECT_FALSE(Exists(Installed()));
    EXPECT_TRUE(ListFolder(scratch_ / "app/bin").empty());
    EXPECT_TRUE(ListFolder(Temp()).empty());
  }
}

TEST_F(Download, ADigestMismatchInstallsAndRunsNothing) {
  WriteFile(scratch_ / "ran", "");
  // Served, but not the expected file; a program that would leave its mark if it ran.
  Serve(ProgramBytes("#!/bin/sh\necho ran > '" + HostPath(scratch_ / "ran") + "'\n"));
  CapturingConsole console;
  EXPECT_FALSE(Untrunc::EnsureUntruncOkAsync(console, settings_));
  EXPECT_NE(std::string::npos, console.Text().find("无法下载包：SHA-256 校验失败")) << console.Text();
  EXPECT_FALSE(Exists(Installed()));
  EXPECT_TRUE(ListFolder(Temp()).empty());
  EXPECT_EQ("", ReadFile(scratch_ / "ran"));
}

// The tool itself is put in place and then found not to start; an installer fails to start at
// once, before anything is in place.
TEST_F(Download, APackageThatCannotBeStartedIsReported) {
  Serve(kNotAProgram);
  settings_.sha256 = kNotAProgramDigest;
  CapturingConsole console;
  EXPECT_FALSE(Untrunc::EnsureUntruncOkAsync(console, settings_));
  const std::string text = console.Text();
  if (settings_.install == PackageInstall::kPlaceAsProgram) {
    EXPECT_TRUE(text.ends_with("错误：未能检测到所需所需的工具包。\n")) << text;
  } else {
    EXPECT_NE(std::string::npos, text.find("无法下载包：无法运行安装包 " + PathIn(Temp(), InstalledName()) + "："))
        << text;
    EXPECT_TRUE(text.ends_with("错误：未能成功下载所需的工具包。\n")) << text;
  }
}

TEST_F(Download, ABuildWithoutAnAddressSaysSo) {
  settings_.url.clear();
  CapturingConsole console;
  EXPECT_FALSE(Untrunc::EnsureUntruncOkAsync(console, settings_));
  EXPECT_NE(std::string::npos, console.Text().find("无法下载包：本程序构建时未设置下载地址"));
}

// A certificate that the download's trust does not reach stops it before anything is fetched.
TEST_F(Download, AnUntrustedCertificateIsRefused) {
  // A second server, whose certificate a CA of its own signed, which nobody trusts.
  ASSERT_EQ("", MakeCertificates(scratch_ / "elsewhere", "Elsewhere CA"));
  std::optional<BackgroundHostProgram> elsewhere;
  std::string elsewhereBase;
  ASSERT_NO_FATAL_FAILURE(StartServer(scratch_ / "elsewhere", "port.elsewhere", elsewhere, elsewhereBase));
  const struct {
    std::string name;
    std::string base;
    bool handTheCaFile;
  } rows[] = {
      {"the test CA, not handed to the download", base_, false},
      {"a CA nobody trusts", elsewhereBase, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (!row.handTheCaFile && !DownloadsTakeACaFile()) {
      SkipRow(row.name, "the download takes no CA file; the test CA is in this user's store for the process's run");
      continue;
    }
    settings_.url = row.base + "/p/bin-utils/linux-x64/untrunc";
    settings_.extraCaFile = row.handTheCaFile ? TheTestCa().folder / "ca.pem" : "";
    CapturingConsole console;
    EXPECT_FALSE(Untrunc::EnsureUntruncOkAsync(console, settings_));
    EXPECT_NE(std::string::npos,
              console.Text().find("无法下载包：" + HttpsFailureText(HttpsFailure::kUntrustedCertificate)))
        << console.Text();
    EXPECT_FALSE(Exists(Installed()));
    EXPECT_TRUE(ListFolder(Temp()).empty());
  }
}

TEST_F(Download, APlainHttpAddressIsRefused) {
  const std::string urls[] = {"http://127.0.0.1:1/p/bin-utils/linux-x64/untrunc", "ftp://127.0.0.1/untrunc"};
  for (const std::string& url : urls) {
    settings_.url = url;
    CapturingConsole console;
    EXPECT_FALSE(Untrunc::EnsureUntruncOkAsync(console, settings_));
    EXPECT_NE(std::string::npos, console.Text().find("无法下载包：下载地址必须使用 https：" + url + "\n"))
        << console.Text();
    EXPECT_FALSE(Exists(Installed()));
  }
}

// The address check above is one guard; the HTTPS stack's own refusal of http is the other,
// and the only one for a redirect. The plain listener serves the real package, so a fetch over
// it would pass the digest check and be installed.
TEST_F(Download, NeitherAPlainHttpAddressNorARedirectToOneIsFetched) {
  const std::string plain = "http://127.0.0.1:" + ReadFile(scratch_ / "port.http") + "/p/bin-utils/linux-x64/untrunc";
  const RunResult direct = RunHost(
      {"python3", "-c",
       "import sys, urllib.request; sys.stdout.buffer.write(urllib.request.urlopen(sys.argv[1]).read())", plain});
  ASSERT_TRUE(ReadFile(package_) == direct.output)
      << "the plain listener does not serve the package: " << direct.output;

  CapturingConsole console;
  const std::string fetched = scratch_ / "fetched";
  const Result<void> overPlain = Untrunc::DownloadPackageAsync(console, plain, fetched, settings_);
  ASSERT_FALSE(overPlain.ok());
  EXPECT_EQ(HttpsFailureText(HttpsFailure::kPlainHttpAddress, plain), overPlain.error().text);
  EXPECT_FALSE(Exists(fetched));

  settings_.url = base_ + "/redirect-http";
  CapturingConsole redirected;
  EXPECT_FALSE(Untrunc::EnsureUntruncOkAsync(redirected, settings_));
  EXPECT_NE(std::string::npos,
            redirected.Text().find("无法下载包：" + HttpsFailureText(HttpsFailure::kRedirectToPlainHttp, plain)))
      << redirected.Text();
  EXPECT_FALSE(Exists(Installed()));
  EXPECT_TRUE(ListFolder(scratch_ / "app/bin").empty());
  EXPECT_TRUE(ListFolder(Temp()).empty());
}

TEST_F(Download, ToolsAlreadyThereAreFoundWithoutADownload) {
  WriteProgram(scratch_ / "app/bin/untrunc", "#!/bin/sh\nexit 1\n");  // fails at once, still counts
  CapturingConsole console;
  EXPECT_TRUE(Untrunc::EnsureUntruncOkAsync(console, settings_));
  EXPECT_EQ(Installed(), Untrunc::UntruncPath);
  EXPECT_EQ("", console.Text());

  WriteProgram(scratch_ / "pathbin/untrunc", "#!/bin/sh\nexit 0\n");
  ScopedEnv path("PATH", scratch_ / "pathbin");
  EXPECT_TRUE(Untrunc::EnsureUntruncOkAsync(console, settings_));
  EXPECT_EQ(InstalledName(), Untrunc::UntruncPath);
}

// The package as an installer (the Windows form; on Linux too, as a shell script): fetched into
// the temporary folder, checked, run once in the install folder, then looked for as bin/untrunc.
class DownloadInstaller : public Download {
 protected:
  DownloadInstaller() { settings_.install = PackageInstall::kRunInstaller; }

  void SetUp() override {
    Download::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Planted under the name the package takes: it must be replaced, never run.
    WriteProgram(scratch_ / "tmp/untrunc", Planted());
  }

  // Where the package goes once its digest matched.
  std::string TempPackage() const { return PathIn(Temp(), InstalledName()); }
  std::string Planted() const { return "#!/bin/sh\necho planted > '" + HostPath(scratch_ / "planted-ran") + "'\n"; }
};

TEST_F(DownloadInstaller, ChecksTheInstallerThenRunsItOnceInTheInstallFolder) {
  CapturingConsole console;
  ASSERT_TRUE(Untrunc::EnsureUntruncOkAsync(console, settings_)) << console.Text();
  EXPECT_EQ(Installed(), Untrunc::UntruncPath);
  // Started once, with no arguments, in the install folder.
  EXPECT_EQ("0 " + HostPath(settings_.installFolder) + "\n", ReadFile(scratch_ / "app/installer-ran"));
  const std::string text = console.Text();
  EXPECT_TRUE(
      text.starts_with("指定了自动修复错误的视频文件，但未找到 untrunc 可执行文件。正在自动下载，请稍等...\n正在从 " +
                       settings_.url + " 下载数据 ...\n[0.00 %] 0 字节/"))
      << text;
  EXPECT_FALSE(Exists(scratch_ / "planted-ran"));
  EXPECT_TRUE(ListFolder(Temp()).empty());  // the planted file replaced, the package removed after its run
}

// Nothing is run unless the digest was set and matched; a package that cannot be started, or
// that puts no tool in place, is reported. The temporary folder keeps nothing of ours.
TEST_F(DownloadInstaller, RunsNothingUncheckedAndReportsAnInstallerThatDidNotInstall) {
  const std::string installsNothing = ProgramBytes("#!/bin/sh\nexit 3\n");
  const struct {
    std::string name;
    std::string package;
    std::string digest;
    std::string message;
    bool plantedStays;  // the download failed before the package took its name
  } rows[] = {
      {"digest mismatch", Package(), std::string(64, '0'), "无法下载包：SHA-256 校验失败：下载的文件为 ", true},
      {"no digest", Package(), "",
       "无法下载包：本程序构建时未设置校验值（SEQUELLE_UNTRUNC_SHA256），不能安装下载的程序\n", true},
      {"not a program", kNotAProgram, kNotAProgramDigest, "无法下载包：无法运行安装包 " + TempPackage() + "：", false},
      {"installs nothing", installsNothing, Sha256Sum(installsNothing), "错误：未能检测到所需所需的工具包。\n", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    WriteProgram(scratch_ / "tmp/untrunc", Planted());
    Serve(row.package);
    settings_.sha256 = row.digest;
    CapturingConsole console;
    EXPECT_FALSE(Untrunc::EnsureUntruncOkAsync(console, settings_));
    EXPECT_NE(std::string::npos, console.Text().find(row.message)) << console.Text();
    EXPECT_FALSE(Exists(scratch_ / "app/installer-ran"));
    EXPECT_FALSE(Exists(Installed()));
    EXPECT_FALSE(Exists(scratch_ / "planted-ran"));
    if (row.plantedStays) {
      EXPECT_EQ(std::vector<std::string>{InstalledName()}, ListFolder(Temp()));
      EXPECT_TRUE(ProgramBytes(Planted()) == ReadFile(TempPackage()));
    } else {
      EXPECT_TRUE(ListFolder(Temp()).empty());
    }
  }
}

}  // namespace
}  // namespace sequelle::testing
