// Ferrylink's FTP code against Debian's vsftpd, configured as doc/deploying.md configures it.
//
// scripts/check-vsftpd starts the daemon on loopback with the guide's settings (explicit TLS
// required, each account confined to its own folder) and a throw-away account, and runs these
// tests with
//   QUAY_TEST_VSFTPD       user:password:127.0.0.1:port:  (the account's FTP string)
//   QUAY_TEST_VSFTPD_CA    the server's self-signed certificate
//   QUAY_TEST_VSFTPD_ROOT  the account's folder on disk (what it sees as "/")
// Without them every test is skipped; the script fails when a test is skipped.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "client/ftp_connection.h"
#include "shared/text.h"
#include "shared/transfer_cipher.h"
#include "testing/test_env.h"

namespace quay {
namespace {

namespace fs = std::filesystem;
using testing::Env;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// A data file of `size` bytes that differs in every round, so a stale or short file shows.
std::string Payload(int round, size_t size) {
  std::string bytes;
  bytes.reserve(size);
  uint32_t state = 2166136261u ^ static_cast<uint32_t>(round);
  while (bytes.size() < size) {
    state = state * 1664525u + 1013904223u;
    bytes += static_cast<char>(state >> 24);
  }
  return bytes;
}

class VsftpdGuideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Env("QUAY_TEST_VSFTPD").empty()) GTEST_SKIP() << "run through scripts/check-vsftpd";
    root_ = Env("QUAY_TEST_VSFTPD_ROOT");
  }

  // A connection as a node opens it: TLS required, the site's certificate as the CA.
  std::unique_ptr<FtpConnection> Open() {
    FtpTlsSettings tls;
    tls.requireTls = true;
    tls.caFile = Env("QUAY_TEST_VSFTPD_CA");
    auto ftp = std::make_unique<FtpConnection>(tls);
    std::u16string error;
    EXPECT_EQ(ftp->ParseFtpString(Encipher(FromUtf8(Env("QUAY_TEST_VSFTPD"))), error), 0);
    EXPECT_EQ(ftp->OpenFtp(error), 0) << ToUtf8(error);
    return ftp;
  }

  fs::path root_;
  TempDir local_;
};

// The node's round: its schema file down, its data file up, many times over one connection and
// over fresh ones. Every upload must arrive whole: vsftpd answers a data connection that the
// client resets with "426 Failure reading network stream" and keeps only what had arrived.
TEST_F(VsftpdGuideTest, EveryUploadOverTlsArrivesWhole) {
  constexpr int kRounds = 30;
  const std::string schema = Payload(-1, 3000);
  WriteFile(root_ / "node.shm", schema);
  std::unique_ptr<FtpConnection> ftp = Open();
  int failed = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Every fifth round is a sync of its own: a new login, as the next timer run makes it.
    if (round % 5 == 4) ftp = Open();
    std::u16string error;
    const fs::path copy = local_ / ("copy" + std::to_string(round) + ".shm");
    ASSERT_EQ(ftp->FtpDownload(u"/node.shm", FromUtf8(copy.string()), error), 0) << ToUtf8(error);
    EXPECT_EQ(ReadFile(copy), schema);

    // From a few hundred bytes to past what the sockets hold, where a reset loses the tail.
    const size_t size = round % 3 == 0 ? 700 : 150000 + 37000 * static_cast<size_t>(round);
    const std::string data = Payload(round, size);
    const fs::path local = local_ / "node.dat";
    WriteFile(local, data);
    if (ftp->FtpUpload(FromUtf8(local.string()), u"/upload/node.dat", error) != 0) {
      ++failed;
      ADD_FAILURE() << "upload of " << size << " bytes: " << ToUtf8(error);
      continue;
    }
    EXPECT_EQ(ReadFile(root_ / "upload" / "node.dat"), data) << size << " bytes";
  }
  EXPECT_EQ(failed, 0) << "of " << kRounds << " uploads";
  // Nothing but the data file is left in the upload folder: no temporary upload names.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "upload"), fs::directory_iterator()), 1);
}

// The guide's confinement: the account sees its own folder as "/", cannot leave it and cannot
// replace its schema file.
TEST_F(VsftpdGuideTest, TheAccountReachesOnlyItsUploadFolder) {
  WriteFile(root_ / "fixed.shm", "the site's schema");
  std::unique_ptr<FtpConnection> ftp = Open();
  std::u16string error;
  EXPECT_EQ(ftp->FtpDownload(u"/../../../../etc/hostname",
                             FromUtf8((local_ / "hostname").string()), error),
            -1);
  EXPECT_FALSE(fs::exists(local_ / "hostname"));

  WriteFile(local_ / "evil.shm", "a node's own schema");
  EXPECT_EQ(ftp->FtpUpload(FromUtf8((local_ / "evil.shm").string()), u"/fixed.shm", error), -1);
  EXPECT_EQ(ReadFile(root_ / "fixed.shm"), "the site's schema");
  EXPECT_EQ(ftp->FtpUpload(FromUtf8((local_ / "evil.shm").string()), u"/upload/ok.dat", error), 0)
      << ToUtf8(error);
}

// A node that does not trust the server's certificate is refused at the login, before any
// password crosses the wire; so is a wrong password.
TEST_F(VsftpdGuideTest, UntrustedCertificateAndWrongPasswordFailAtLogin) {
  FtpTlsSettings systemStore;
  systemStore.requireTls = true;
  FtpConnection untrusted(systemStore);
  std::u16string error;
  ASSERT_EQ(untrusted.ParseFtpString(Encipher(FromUtf8(Env("QUAY_TEST_VSFTPD"))), error), 0);
  EXPECT_EQ(untrusted.OpenFtp(error), -1);
  EXPECT_NE(error.find(u"certificate"), std::u16string::npos) << ToUtf8(error);

  std::string plain = Env("QUAY_TEST_VSFTPD");
  const size_t first = plain.find(':');
  const size_t second = plain.find(':', first + 1);
  plain.replace(first + 1, second - first - 1, "not-the-password");
  FtpTlsSettings tls;
  tls.requireTls = true;
  tls.caFile = Env("QUAY_TEST_VSFTPD_CA");
  FtpConnection wrong(tls);
  ASSERT_EQ(wrong.ParseFtpString(Encipher(FromUtf8(plain)), error), 0);
  EXPECT_EQ(wrong.OpenFtp(error), -1);
}

}  // namespace
}  // namespace quay
