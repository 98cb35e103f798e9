// The WinHTTP GET against tests/https_server.py on loopback. The servers are Linux programs:
// under Wine a Windows program can start the host's /bin/sh, which makes the certificates with
// openssl and runs the servers with python3. On Windows itself the tests are skipped.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/https_get.h"
#include "platform/text_win32.h"
#include "tests/win32/test_trust.h"

namespace sequelle {
namespace {

namespace fs = std::filesystem;

// Wine's own export that maps a Windows path to the host's; absent on Windows.
using UnixFileNameFunction = char*(CDECL*)(const wchar_t*);

UnixFileNameFunction WineUnixFileName() {
  HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return nullptr;
  // Through void*: GCC warns of a direct cast between function types.
  return reinterpret_cast<UnixFileNameFunction>(
      reinterpret_cast<void*>(::GetProcAddress(kernel, "wine_get_unix_file_name")));
}

std::string UnixPathOf(const fs::path& path) {
  char* name = WineUnixFileName()(path.wstring().c_str());
  if (name == nullptr) return "";
  std::string unixPath(name);
  ::HeapFree(::GetProcessHeap(), 0, name);
  return unixPath;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void WriteAll(const fs::path& path, const std::string& contents) { std::ofstream(path, std::ios::binary) << contents; }

// Starts a host program under Wine. Wine hands back no process handle for a host program, so it
// is not waited for; the servers write their pids, are killed by pid at the end of the suite,
// and stop by themselves after 120 s in any case.
bool StartHostProgram(const std::string& program, const std::vector<std::string>& args) {
  std::wstring commandLine = L"Z:" + Widen(program);
  for (wchar_t& c : commandLine) {
    if (c == L'/') c = L'\\';
  }
  for (const std::string& arg : args) commandLine += L" \"" + Widen(arg) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
    return false;
  }
  if (process.hThread != nullptr) ::CloseHandle(process.hThread);
  if (process.hProcess != nullptr) ::CloseHandle(process.hProcess);
  return true;
}

// Three servers, each under its own certificate: one from the test CA, which the tests trust;
// one from another CA, which nobody trusts; one from the test CA but for another name. Each
// writes its port to a file once it listens (and the plain-http port beside it). A CA's name
// ends in the run's folder: test programs run side by side, each trusting its own CA, and a
// server certificate names its issuer by name alone, so a CA of the same name that another
// program (or an earlier run) put in the store could be taken for its issuer. RSA keys, not EC:
// Wine 8 now and then fails to verify an ECDSA signature that is sound.
constexpr char kLauncher[] = R"(#!/bin/sh
cd "$1" || exit 1
fail() { echo "$1" > failed.part; mv failed.part failed; exit 1; }
echo "subjectAltName=IP:127.0.0.1,DNS:localhost" > ext.loopback
echo "subjectAltName=DNS:elsewhere.invalid" > ext.elsewhere
for ca in ca other-ca; do
  openssl req -x509 -newkey rsa:2048 -nodes -keyout $ca.key -out $ca.pem \
    -days 2 -subj "/CN=Sequelle Test $ca ${1##*/}" 2>>openssl.log || fail "openssl req $ca"
done
for row in trusted:ca:loopback untrusted:other-ca:loopback elsewhere:ca:elsewhere; do
  IFS=: read name ca ext <<EOF
$row
EOF
  openssl req -newkey rsa:2048 -nodes -keyout $name.key -out $name.csr \
    -subj "/CN=$name" 2>>openssl.log || fail "openssl req $name"
  openssl x509 -req -in $name.csr -CA $ca.pem -CAkey $ca.key -CAcreateserial -out $name.pem -days 2 \
    -extfile ext.$ext 2>>openssl.log || fail "openssl x509 $name"
done
for name in trusted untrusted elsewhere; do
  python3 "$2/tests/https_server.py" $name.pem $name.key package port.$name &
  echo $! >> pids
done
wait
)";

class HttpsGetWin32 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (WineUnixFileName() == nullptr) return;
    scratch_ = fs::temp_directory_path() / ("sequelle-https-" + std::to_string(::GetCurrentProcessId()));
    fs::remove_all(scratch_);
    fs::create_directories(scratch_);
    // Over several 16 KiB reads, and no multiple of one; every byte value occurs.
    package_.resize(40'000);
    for (size_t i = 0; i < package_.size(); ++i) package_[i] = static_cast<char>((i * 7 + i / 256) & 0xff);
    WriteAll(scratch_ / "package", package_);
    WriteAll(scratch_ / "launch.sh", kLauncher);
    started_ =
        StartHostProgram("/bin/sh", {UnixPathOf(scratch_ / "launch.sh"), UnixPathOf(scratch_), SEQUELLE_SOURCE_DIR});
    // The servers write their port files once they listen, the script a "failed" file if it
    // stops early; a loaded machine may take long to get there.
    for (int i = 0; i < 4800 && started_ && !Ready(); ++i) ::Sleep(25);
    if (!Ready()) return;
    trust_.emplace(ReadAll(scratch_ / "ca.pem"));
  }

  static void TearDownTestSuite() {
    if (scratch_.empty()) return;
    trust_.reset();
    if (fs::exists(scratch_ / "pids")) {
      std::istringstream pids(ReadAll(scratch_ / "pids"));
      std::vector<std::string> args;
      for (std::string pid; pids >> pid;) args.push_back(pid);
      StartHostProgram("/bin/kill", args);
    }
    std::error_code ignored;
    fs::remove_all(scratch_, ignored);
  }

  void SetUp() override {
    if (WineUnixFileName() == nullptr) GTEST_SKIP() << "the test servers run on the host under Wine";
    ASSERT_TRUE(started_) << "/bin/sh could not be started";
    ASSERT_FALSE(fs::exists(scratch_ / "failed")) << ReadAll(scratch_ / "failed") << ReadAll(scratch_ / "openssl.log");
    ASSERT_TRUE(Ready()) << "the servers did not start";
    ASSERT_TRUE(trust_.has_value());
    ASSERT_EQ("", trust_->error());
  }

  static bool Ready() {
    if (fs::exists(scratch_ / "failed")) return true;
    for (const char* name : {"port.trusted", "port.untrusted", "port.elsewhere"}) {
      if (!fs::exists(scratch_ / name)) return false;
    }
    return true;
  }

  // By name: the certificates name 127.0.0.1 as well, but Wine matches no IP address entry of a
  // certificate's subjectAltName.
  static std::string Url(const char* server, const std::string& path) {
    return "https://localhost:" + ReadAll(scratch_ / (std::string("port.") + server)) + path;
  }
  static std::string PlainUrl(const std::string& path) {
    return "http://127.0.0.1:" + ReadAll(scratch_ / "port.trusted.http") + path;
  }

  // What one GET handed to its handlers.
  struct Answer {
    Result<void> result;
    std::optional<int> status;
    std::int64_t contentLength = -2;
    std::string body;
    int pieces = 0;
  };
  static Answer Get(const std::string& url, HttpsGetHandlers handlers = {}) {
    Answer answer;
    auto onHeaders = handlers.onHeaders;
    auto onBody = handlers.onBody;
    handlers.onHeaders = [&](int status, std::int64_t length) -> std::optional<std::string> {
      answer.status = status;
      answer.contentLength = length;
      return onHeaders ? onHeaders(status, length) : std::nullopt;
    };
    handlers.onBody = [&](std::string_view bytes) -> std::optional<std::string> {
      answer.body.append(bytes);
      ++answer.pieces;
      return onBody ? onBody(bytes) : std::nullopt;
    };
    answer.result = HttpsGet(url, "", handlers);
    return answer;
  }

  static inline fs::path scratch_;
  static inline std::string package_;
  static inline bool started_ = false;
  static inline std::optional<testing::UserTrustedCa> trust_;  // the test CA, for the suite's run
};

TEST_F(HttpsGetWin32, HandsOverStatusLengthAndBodyOfTheFinalAnswer) {
  const std::int64_t size = static_cast<std::int64_t>(package_.size());
  const struct {
    std::string path;
    int status;
    std::int64_t contentLength;
    std::string body;
  } rows[] = {
      {"/p/bin-utils/linux-x64/untrunc", 200, size, package_},
      {"/redirect", 200, size, package_},  // followed: the headers are those of the package
      {"/nolength", 200, -1, package_},    // read to the end of the connection
      {"/missing", 404, 0, ""},
      {"/empty", 200, 0, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    const Answer answer = Get(Url("trusted", row.path));
    ASSERT_TRUE(answer.result.ok()) << answer.result.error().text;
    EXPECT_EQ(row.status, answer.status);
    EXPECT_EQ(row.contentLength, answer.contentLength);
    EXPECT_TRUE(answer.body == row.body) << answer.body.size() << " bytes instead of " << row.body.size();
  }
  // The body comes in pieces, not as one block at the end: the progress line lives on them.
  EXPECT_LT(2, Get(Url("trusted", "/p/bin-utils/linux-x64/untrunc")).pieces);
}

// A body cut short by the server is never handed over as a whole one: the call fails, or the
// body falls short of its Content-Length (which the download reports as incomplete).
TEST_F(HttpsGetWin32, ABodyCutShortIsNeverTakenForAWholeOne) {
  const Answer answer = Get(Url("trusted", "/short"));
  ASSERT_EQ(200, answer.status);
  EXPECT_EQ(static_cast<std::int64_t>(package_.size()) + 5000, answer.contentLength);
  EXPECT_TRUE(!answer.result.ok() || static_cast<std::int64_t>(answer.body.size()) < answer.contentLength)
      << answer.body.size() << " bytes";
  EXPECT_TRUE(package_.starts_with(answer.body));
}

// The package is a program that will be run: nothing but https reaches the handlers, though
// the plain listener serves the very same package.
TEST_F(HttpsGetWin32, TakesNothingButHttps) {
  const std::string plain = PlainUrl("/p/bin-utils/linux-x64/untrunc");
  const struct {
    std::string url;
    std::string error;
  } rows[] = {
      {plain, "下载地址必须使用 https：" + plain},
      {"ftp://127.0.0.1/untrunc", "下载地址必须使用 https：ftp://127.0.0.1/untrunc"},
      {Url("trusted", "/redirect-http"), "拒绝重定向到非 https 地址：" + plain},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    const Answer answer = Get(row.url);
    ASSERT_FALSE(answer.result.ok());
    // Wine fails the redirect inside WinHTTP, before the answer (and its Location) can be read.
    const bool wineRedirect =
        row.url.ends_with("/redirect-http") &&
        answer.result.error().text == "WinHttpReceiveResponse: ERROR_WINHTTP_REDIRECT_FAILED (12156)";
    if (!wineRedirect) {
      EXPECT_EQ(row.error, answer.result.error().text);
    }
    EXPECT_FALSE(answer.status.has_value());
    EXPECT_EQ("", answer.body);
  }
}

// A certificate the system does not trust, or one made out to another name, stops the request
// before any answer; the error says which.
TEST_F(HttpsGetWin32, RefusesACertificateItCannotTrust) {
  const struct {
    const char* server;
    std::string reason;
  } rows[] = {
      {"untrusted", "证书的颁发机构不受信任"},
      {"elsewhere", "证书上的名称与服务器不符"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.server);
    const Answer answer = Get(Url(row.server, "/p/bin-utils/linux-x64/untrunc"));
    ASSERT_FALSE(answer.result.ok());
    const std::string& text = answer.result.error().text;
    EXPECT_TRUE(text.starts_with("WinHttpSendRequest: ")) << text;
    // Windows fails with ERROR_WINHTTP_SECURE_FAILURE and says why through the status
    // callback; Wine fails every refused certificate with ERROR_WINHTTP_SECURE_CHANNEL_ERROR
    // and says nothing more.
    const bool saysWhy = text.find("(12175)") != std::string::npos && text.ends_with(row.reason);
    const bool wineWay = text.ends_with("(12157)");
    EXPECT_TRUE(saysWhy || wineWay) << text;
    EXPECT_FALSE(answer.status.has_value());
  }
}

// Each handler can stop the transfer; its text becomes the error and nothing more is handed on.
TEST_F(HttpsGetWin32, AHandlerStopsTheTransferWithItsReason) {
  const struct {
    std::string name;
    HttpsGetHandlers handlers;
    std::string error;
    int pieces;
  } rows[] = {
      {"headers", {[](int, std::int64_t) { return std::optional<std::string>("no thanks"); }, {}, {}}, "no thanks", 0},
      {"body", {{}, [](std::string_view) { return std::optional<std::string>("disk full"); }, {}}, "disk full", 1},
      {"interrupt", {{}, {}, [] { return false; }}, "下载已中断", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Answer answer = Get(Url("trusted", "/p/bin-utils/linux-x64/untrunc"), row.handlers);
    ASSERT_FALSE(answer.result.ok());
    EXPECT_EQ(row.error, answer.result.error().text);
    EXPECT_EQ(row.pieces, answer.pieces);
  }
}

}  // namespace
}  // namespace sequelle
