// A test's own CA, trusted by this user's programs for a while: what the Windows tests of the
// download (platform/https_get_win32_test.cpp, tests/download_test.cpp) need to reach their
// loopback servers. WinHTTP has no CA file of its own, so the CA goes into the current user's
// Root store (under Wine that is its registry, with no prompt) and out again.
#pragma once

#include <windows.h>
// windows.h first: wincrypt.h needs its types.
#include <wincrypt.h>

#include <string>
#include <vector>

#include "platform/text_win32.h"

namespace sequelle::testing {

// Trusts the CA while it lives. Wine writes a change to the registry only on an explicit
// commit (or when the last holder of the store lets go, which a chain engine of this process
// may never do), so each change is committed. A commit writes every certificate the store held
// when it was opened: two test programs that changed the store at once would put back a CA the
// other had just taken out, so one change is made at a time.
//
// Wine's chain engine, which WinHTTP asks, reads the store once in a process, at its first
// check of a certificate, and keeps what it read: a CA trusted after that is not trusted in
// that process. The engine is made to read it at once, while no other test program changes the
// store (a key taken out under a reader's enumeration would hide another from it), and asked
// whether it trusts the CA.
class UserTrustedCa {
 public:
  // `pem` is the CA's certificate in PEM form.
  explicit UserTrustedCa(const std::string& pem) {
    const ChangeLock lock;
    DWORD size = 0;
    if (!::CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                                nullptr, nullptr)) {
      error_ = "CryptStringToBinaryA: " + DescribeWindowsError(::GetLastError());
      return;
    }
    std::vector<BYTE> der(size);
    if (!::CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                                &size, nullptr, nullptr)) {
      error_ = "CryptStringToBinaryA: " + DescribeWindowsError(::GetLastError());
      return;
    }
    const HCERTSTORE root = OpenUserRoot();
    if (root == nullptr) return;
    if (::CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, der.data(), size, CERT_STORE_ADD_REPLACE_EXISTING,
                                           nullptr)) {
      ::CertControlStore(root, 0, CERT_STORE_CTRL_COMMIT, nullptr);
      der_ = std::move(der);
    } else {
      error_ = "CertAddEncodedCertificateToStore: " + DescribeWindowsError(::GetLastError());
    }
    ::CertCloseStore(root, 0);
    if (!der_.empty()) CheckThisProcessTrustsIt();
  }

  ~UserTrustedCa() {
    if (der_.empty()) return;
    const ChangeLock lock;
    const HCERTSTORE root = OpenUserRoot();
    const PCCERT_CONTEXT added =
        ::CertCreateCertificateContext(X509_ASN_ENCODING, der_.data(), static_cast<DWORD>(der_.size()));
    if (root != nullptr && added != nullptr) {
      const PCCERT_CONTEXT found =
          ::CertFindCertificateInStore(root, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, added, nullptr);
      if (found != nullptr && ::CertDeleteCertificateFromStore(found)) {  // frees `found` as well
        ::CertControlStore(root, 0, CERT_STORE_CTRL_COMMIT, nullptr);
      }
    }
    if (added != nullptr) ::CertFreeCertificateContext(added);
    if (root != nullptr) ::CertCloseStore(root, 0);
  }

  UserTrustedCa(const UserTrustedCa&) = delete;
  UserTrustedCa& operator=(const UserTrustedCa&) = delete;

  // "" while the CA is trusted; else why it could not be.
  const std::string& error() const { return error_; }

 private:
  // Held while one test program changes the user's Root store; a holder that was killed leaves
  // the lock to the next.
  class ChangeLock {
   public:
    ChangeLock() : mutex_(::CreateMutexW(nullptr, FALSE, L"Local\\sequelle-test-user-root-store")) {
      if (mutex_ != nullptr) ::WaitForSingleObject(mutex_, INFINITE);
    }
    ~ChangeLock() {
      if (mutex_ == nullptr) return;
      ::ReleaseMutex(mutex_);
      ::CloseHandle(mutex_);
    }
    ChangeLock(const ChangeLock&) = delete;
    ChangeLock& operator=(const ChangeLock&) = delete;

   private:
    HANDLE mutex_;
  };

  // The CA is its own chain: its root is trusted once the engine of this process knows it.
  void CheckThisProcessTrustsIt() {
    const PCCERT_CONTEXT ca =
        ::CertCreateCertificateContext(X509_ASN_ENCODING, der_.data(), static_cast<DWORD>(der_.size()));
    if (ca == nullptr) {
      error_ = "CertCreateCertificateContext: " + DescribeWindowsError(::GetLastError());
      return;
    }
    CERT_CHAIN_PARA parameters{};
    parameters.cbSize = sizeof parameters;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    if (!::CertGetCertificateChain(nullptr, ca, nullptr, nullptr, &parameters, 0, nullptr, &chain)) {
      error_ = "CertGetCertificateChain: " + DescribeWindowsError(::GetLastError());
    } else {
      if (chain->TrustStatus.dwErrorStatus & CERT_TRUST_IS_UNTRUSTED_ROOT) {
        error_ = "the CA is in the user's Root store, but this process read the store before it went in";
      }
      ::CertFreeCertificateChain(chain);
    }
    ::CertFreeCertificateContext(ca);
  }

  HCERTSTORE OpenUserRoot() {
    const HCERTSTORE root = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    if (root == nullptr && error_.empty()) error_ = "CertOpenStore: " + DescribeWindowsError(::GetLastError());
    return root;
  }

  std::vector<BYTE> der_;  // the certificate in the store, in DER form
  std::string error_;
};

}  // namespace sequelle::testing
