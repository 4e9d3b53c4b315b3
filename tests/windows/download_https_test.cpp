// HTTPS against a loopback server whose certificate comes from a test CA: trusted once the CA
// is in the current user's Root store, refused while it is not. Run by download_https.sh,
// which starts the server and passes the addresses; skipped when run alone.
#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/limits.h"
#include "download/download.h"

namespace fs = std::filesystem;

namespace {

std::string env(const char* name) {
  const char* v = getenv(name);
  return v ? v : "";
}

// Adds the DER certificate to CurrentUser\Root for the test's lifetime.
class TrustedCa {
 public:
  explicit TrustedCa(const std::string& der_path) {
    std::ifstream in(der_path, std::ios::binary);
    std::vector<char> der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    store_ = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    if (store_ && !der.empty())
      CertAddEncodedCertificateToStore(store_, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                       static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, &cert_);
    // The registry-backed store writes on commit; the chain engine reads it from there.
    if (cert_) CertControlStore(store_, 0, CERT_STORE_CTRL_COMMIT, nullptr);
  }
  ~TrustedCa() {
    if (cert_) {
      CertDeleteCertificateFromStore(cert_);  // frees the context too
      CertControlStore(store_, 0, CERT_STORE_CTRL_COMMIT, nullptr);
    }
    if (store_) CertCloseStore(store_, 0);
  }
  bool added() const { return cert_ != nullptr; }

 private:
  HCERTSTORE store_ = nullptr;
  PCCERT_CONTEXT cert_ = nullptr;
};

// A scratch folder as the working folder for one test, removed at its end.
class Scratch {
 public:
  Scratch() : dir_(fs::temp_directory_path() / "tolv_download_https_test") {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    SetCurrentDirectoryW(dir_.wstring().c_str());
  }
  ~Scratch() {
    SetCurrentDirectoryW(fs::temp_directory_path().wstring().c_str());
    fs::remove_all(dir_);
  }
  std::string path(const char* name) const { return (dir_ / name).string(); }

 private:
  fs::path dir_;
};

DownloadTimings short_waits() {
  DownloadTimings t = kDownloadTimings;
  t.wait_steps[0] = t.wait_steps[1] = t.wait_steps[2] = 1;
  return t;
}

TEST(DownloadHttps, TrustedCaWorksUntrustedCertificateIsRefused) {
  const std::string url = env("TOLV_HTTPS_URL"), untrusted = env("TOLV_HTTPS_UNTRUSTED_URL");
  const std::string digest = env("TOLV_HTTPS_SHA256"), ca = env("TOLV_HTTPS_CA");
  if (url.empty()) GTEST_SKIP() << "run through download_https.sh";
  Scratch scratch;
  const std::string dest = scratch.path("python.tar.gz");
  const DownloadTimings t = short_waits();

  TrustedCa trust(ca);
  ASSERT_TRUE(trust.added());
  char message[kMessageBytes] = "";
  ASSERT_EQ(download_file(url.c_str(), dest.c_str(), digest.c_str(), 0, nullptr, 0, 1, message, sizeof message, &t), 0)
      << message;
  EXPECT_EQ(fs::file_size(dest), 200000u);

  fs::remove(dest);
  EXPECT_EQ(download_file(untrusted.c_str(), dest.c_str(), digest.c_str(), 0, nullptr, 0, 1, message, sizeof message, &t),
            -1);
  // Windows names an untrusted certificate 12175 (secure failure); Wine 12157 (secure channel).
  const std::string m = message;
  EXPECT_TRUE(m.rfind("couldn't make a secure connection to localhost (error 12175)\n", 0) == 0 ||
              m.rfind("couldn't make a secure connection to localhost (error 12157)\n", 0) == 0)
      << m;
  EXPECT_FALSE(fs::exists(dest));
}

TEST(DownloadHttps, RedirectIsFollowedOverHttpsButNotDownToHttp) {
  const std::string moved = env("TOLV_HTTPS_MOVED_URL"), to_http = env("TOLV_HTTPS_TO_HTTP_URL");
  const std::string digest = env("TOLV_HTTPS_SHA256"), ca = env("TOLV_HTTPS_CA");
  if (moved.empty()) GTEST_SKIP() << "run through download_https.sh";
  Scratch scratch;
  const std::string dest = scratch.path("python.tar.gz");
  const DownloadTimings t = short_waits();
  TrustedCa trust(ca);
  ASSERT_TRUE(trust.added());
  char message[kMessageBytes] = "";
  ASSERT_EQ(download_file(moved.c_str(), dest.c_str(), digest.c_str(), 0, nullptr, 0, 1, message, sizeof message, &t),
            0)
      << message;
  EXPECT_EQ(fs::file_size(dest), 200000u);

  fs::remove(dest);
  EXPECT_EQ(download_file(to_http.c_str(), dest.c_str(), digest.c_str(), 0, nullptr, 0, 1, message, sizeof message, &t),
            -1);
  EXPECT_EQ(std::string(message).rfind("localhost redirected the download to plain HTTP, which is refused\n\n", 0),
            0u)
      << message;
  EXPECT_FALSE(fs::exists(dest));
  EXPECT_FALSE(fs::exists(dest + ".part"));
}

}  // namespace
