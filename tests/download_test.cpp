// Fetching the repair tool from a loopback HTTPS server with a CA made for the test.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/process.h"
#include "repair/untrunc.h"
#include "tests/support.h"

namespace sequelle::testing {
namespace {

// sha256sum of the stand-in package below, worked out by hand.
constexpr const char* kPackageDigest = "c22c065ce575229ea37910d5fbcb3e2e02760607d78f5e28d76b15b1ac83caac";

class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveProgram("openssl") || !HaveProgram("python3")) GTEST_SKIP() << "openssl and python3 are needed";
    Untrunc::UntruncPath.reset();
    Untrunc::ReferenceFile.reset();
    const std::string ssl = scratch_ / "ssl";
    ::mkdir(ssl.c_str(), 0755);
    const std::vector<std::vector<std::string>> steps = {
        {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         ssl + "/ca.key", "-out", ssl + "/ca.pem", "-days", "2", "-subj", "/CN=Sequelle Test CA"},
        {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         ssl + "/server.key", "-out", ssl + "/server.csr", "-subj", "/CN=127.0.0.1"},
        {"openssl", "x509", "-req", "-in", ssl + "/server.csr", "-CA", ssl + "/ca.pem", "-CAkey", ssl + "/ca.key",
         "-CAcreateserial", "-out", ssl + "/server.pem", "-days", "2", "-extfile", ssl + "/ext"},
    };
    WriteFile(ssl + "/ext", "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n");
    for (const auto& step : steps) ASSERT_EQ(0, RunProgram(step).exitCode) << step[1];
    // The package: an untrunc stand-in that answers -V.
    WriteFile(package_, "#!/bin/sh\necho 'untrunc stand-in'\nexit 0\n");
    Result<ChildProcess> server =
        ChildProcess::Start({std::string(SEQUELLE_SOURCE_DIR) + "/tests/https_server.py", ssl + "/server.pem",
                             ssl + "/server.key", package_, scratch_ / "port"},
                            {ChildInput::kNullDevice, ChildOutput::kInherit, "", {}});
    ASSERT_TRUE(server.ok()) << server.error().text;
    server_.emplace(std::move(server).value());
    // The server writes its port once it listens; a loaded machine may take long to start it.
    for (int i = 0; i < 4800 && !Exists(scratch_ / "port"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(Exists(scratch_ / "port"));
    base_ = "https://127.0.0.1:" + ReadFile(scratch_ / "port");
    settings_.url = base_ + "/p/bin-utils/linux-x64/untrunc";
    settings_.sha256 = kPackageDigest;
    settings_.extraCaFile = ssl + "/ca.pem";
    settings_.installFolder = scratch_ / "app";
  }

  std::string Installed() const { return scratch_ / "app/bin/untrunc"; }

  TempFolder scratch_;
  std::string package_ = scratch_ / "package";
  std::optional<ChildProcess> server_;
  std::string base_;
  DownloadSettings settings_;
  ScopedEnv path_{"PATH", "/usr/bin:/bin"};  // no untrunc there
};

TEST_F(Download, FetchesChecksAndInstallsTheToolThenFindsIt) {
  CapturingConsole console;
  ASSERT_TRUE(Untrunc::EnsureUntruncOkAsync(console, settings_)) << console.Text();
  EXPECT_EQ(Installed(), Untrunc::UntruncPath);
  EXPECT_EQ(ReadFile(package_), ReadFile(Installed()));
  struct stat info {};
  ASSERT_EQ(0, ::stat(Installed().c_str(), &info));
  EXPECT_EQ(0755u, info.st_mode & 0777);
  const std::string text = console.Text();
  EXPECT_TRUE(
      text.starts_with("指定了自动修复错误的视频文件，但未找到 untrunc 可执行文件。正在自动下载，请稍等...\n正在从 " +
                       settings_.url + " 下载数据 ...\n[0.00 %] 0 字节/"))
      << text;
  EXPECT_NE(std::string::npos, text.find("\x1b[2K\r下载完成，耗时 ")) << text;
  EXPECT_EQ((std::vector<std::string>{"untrunc"}), ListFolder(scratch_ / "app/bin"));  // no partial file left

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
      {"/short", "无法下载包：transfer closed with "},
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
  }
}

TEST_F(Download, ADigestMismatchInstallsAndRunsNothing) {
  WriteFile(scratch_ / "ran", "");
  WriteFile(package_, "#!/bin/sh\necho ran > " + scratch_ / "ran" + "\n");  // served, but not the expected file
  CapturingConsole console;
  EXPECT_FALSE(Untrunc::EnsureUntruncOkAsync(console, settings_));
  EXPECT_NE(std::string::npos, console.Text().find("无法下载包：SHA-256 校验失败"));
  EXPECT_FALSE(Exists(Installed()));
  EXPECT_EQ("", ReadFile(scratch_ / "ran"));
}

TEST_F(Download, APackageThatCannotBeStartedIsReported) {
  WriteFile(package_, "not a program at all");
  settings_.sha256 = "8922d70f634b66ea0c0fd43f667ffb110e75feb11c59e41c493a8a3c65f18277";
  CapturingConsole console;
  EXPECT_FALSE(Untrunc::EnsureUntruncOkAsync(console, settings_));
  EXPECT_TRUE(console.Text().ends_with("错误：未能检测到所需所需的工具包。\n")) << console.Text();
}

TEST_F(Download, ABuildWithoutAnAddressSaysSo) {
  settings_.url.clear();
  CapturingConsole console;
  EXPECT_FALSE(Untrunc::EnsureUntruncOkAsync(console, settings_));
  EXPECT_NE(std::string::npos, console.Text().find("无法下载包：本程序构建时未设置下载地址"));
}

TEST_F(Download, AnUntrustedCertificateIsRefused) {
  settings_.extraCaFile.clear();  // the system's store does not know the test CA
  CapturingConsole console;
  EXPECT_FALSE(Untrunc::EnsureUntruncOkAsync(console, settings_));
  EXPECT_NE(std::string::npos, console.Text().find("无法下载包：SSL certificate problem: unable to get local issuer"))
      << console.Text();
  EXPECT_FALSE(Exists(Installed()));
}

TEST_F(Download, APlainHttpAddressIsRefused) {
  for (const std::string& url : {"http://127.0.0.1:1/p/bin-utils/linux-x64/untrunc", "ftp://127.0.0.1/untrunc"}) {
    settings_.url = url;
    CapturingConsole console;
    EXPECT_FALSE(Untrunc::EnsureUntruncOkAsync(console, settings_));
    EXPECT_NE(std::string::npos, console.Text().find("无法下载包：下载地址必须使用 https：" + url + "\n"))
        << console.Text();
    EXPECT_FALSE(Exists(Installed()));
  }
}

// The address check above is one guard; curl's own protocol lists are the other, and the only
// one for a redirect. The plain listener serves the real package, so a fetch over it would pass
// the digest check and be installed.
TEST_F(Download, NeitherAPlainHttpAddressNorARedirectToOneIsFetched) {
  const std::string plain = "http://127.0.0.1:" + ReadFile(scratch_ / "port.http") + "/p/bin-utils/linux-x64/untrunc";
  const RunResult direct = RunProgram(
      {"python3", "-c",
       "import sys, urllib.request; sys.stdout.write(urllib.request.urlopen(sys.argv[1]).read().decode())", plain});
  ASSERT_EQ(ReadFile(package_), direct.output) << "the plain listener does not serve the package";

  CapturingConsole console;
  const std::string fetched = scratch_ / "fetched";
  const Result<void> overPlain = Untrunc::DownloadPackageAsync(console, plain, fetched, settings_);
  ASSERT_FALSE(overPlain.ok());
  EXPECT_EQ("Protocol \"http\" not supported or disabled in libcurl", overPlain.error().text);
  EXPECT_FALSE(Exists(fetched));

  settings_.url = base_ + "/redirect-http";
  CapturingConsole redirected;
  EXPECT_FALSE(Untrunc::EnsureUntruncOkAsync(redirected, settings_));
  EXPECT_NE(std::string::npos, redirected.Text().find("无法下载包：Protocol \"http\" not supported"))
      << redirected.Text();
  EXPECT_FALSE(Exists(Installed()));
  EXPECT_TRUE(ListFolder(scratch_ / "app/bin").empty());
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
  EXPECT_EQ("untrunc", Untrunc::UntruncPath);
}

// The package as an installer (the Windows form), here a shell script: fetched into the
// temporary folder, checked, run once in the install folder, then looked for as bin/untrunc.
class DownloadInstaller : public Download {
 protected:
  // An installer stand-in that notes how it was started and puts the tool in place.
  static constexpr const char* kInstaller = R"(#!/bin/sh
echo "$# $PWD" > installer-ran
mkdir -p bin
printf '#!/bin/sh\nexit 0\n' > bin/untrunc
chmod 755 bin/untrunc
)";
  // sha256sum of kInstaller, worked out by hand.
  static constexpr const char* kInstallerDigest = "846828e0aaabc286a493fc054731ed16b96e8393a13852d9acae850120d448dd";

  void SetUp() override {
    Download::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    settings_.install = PackageInstall::kRunInstaller;
    settings_.sha256 = kInstallerDigest;
    WriteFile(package_, kInstaller);  // the server reads the package at each request
    ::mkdir(settings_.installFolder.c_str(), 0755);
    // Planted under the name the package takes: it must be replaced, never run.
    WriteProgram(Temp() + "/untrunc", Planted());
  }

  std::string Temp() const { return scratch_ / "tmp"; }
  std::string Planted() const { return "#!/bin/sh\necho planted > " + scratch_ / "planted-ran" + "\n"; }

  ScopedEnv tmp_{"TMPDIR", scratch_ / "tmp"};
};

TEST_F(DownloadInstaller, ChecksTheInstallerThenRunsItOnceInTheInstallFolder) {
  CapturingConsole console;
  ASSERT_TRUE(Untrunc::EnsureUntruncOkAsync(console, settings_)) << console.Text();
  EXPECT_EQ(Installed(), Untrunc::UntruncPath);
  // Started once, with no arguments, in the install folder.
  EXPECT_EQ("0 " + settings_.installFolder + "\n", ReadFile(settings_.installFolder + "/installer-ran"));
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
  const struct {
    std::string name;
    std::string package;
    std::string digest;
    std::string message;
    bool plantedStays;  // the download failed before the package took its name
  } rows[] = {
      {"digest mismatch", kInstaller, std::string(64, '0'), "无法下载包：SHA-256 校验失败：下载的文件为 ", true},
      {"no digest", kInstaller, "",
       "无法下载包：本程序构建时未设置校验值（SEQUELLE_UNTRUNC_SHA256），不能安装下载的程序\n", true},
      {"not a program", "not a program at all", "8922d70f634b66ea0c0fd43f667ffb110e75feb11c59e41c493a8a3c65f18277",
       "无法下载包：无法运行安装包 " + Temp() + "/untrunc：", false},
      {"installs nothing", "#!/bin/sh\nexit 3\n", "bb6220bfa599c6294ebc0954c2781c5513b565eb55f01aba387bfd0dc90176b1",
       "错误：未能检测到所需所需的工具包。\n", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    WriteProgram(Temp() + "/untrunc", Planted());
    WriteFile(package_, row.package);
    settings_.sha256 = row.digest;
    CapturingConsole console;
    EXPECT_FALSE(Untrunc::EnsureUntruncOkAsync(console, settings_));
    EXPECT_NE(std::string::npos, console.Text().find(row.message)) << console.Text();
    EXPECT_FALSE(Exists(settings_.installFolder + "/installer-ran"));
    EXPECT_FALSE(Exists(Installed()));
    EXPECT_FALSE(Exists(scratch_ / "planted-ran"));
    if (row.plantedStays) {
      EXPECT_EQ(std::vector<std::string>{"untrunc"}, ListFolder(Temp()));
      EXPECT_EQ(Planted(), ReadFile(Temp() + "/untrunc"));
    } else {
      EXPECT_TRUE(ListFolder(Temp()).empty());
    }
  }
}

}  // namespace
}  // namespace sequelle::testing
