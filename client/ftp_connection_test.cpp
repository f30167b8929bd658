/*
 * Checks FtpConnection from the FTP string down to finished transfers: field splitting and proxy
 * choice need no network, refused connections use loopback ports without a listener, and login,
 * transfer and TLS tests need servers named by environment variables. Such tests ask HaveEnv first
 * and end early when the variable is missing. ParseFtpString comes before OpenFtp each time, since
 * login uses the stored fields. The transfer tests send through the connection but prepare and
 * inspect the server's files directly under FtpRoot(), so that folder must be the one the server
 * serves.
 */
#include "client/ftp_connection.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "client/client_test_support.h"
#include "shared/text.h"
#include "shared/transfer_cipher.h"
#include "testing/test_env.h"

namespace quay {
namespace {

namespace fs = std::filesystem;
using testing::FtpRoot;
using testing::HaveEnv;
using testing::ReadFile;
using testing::TempDir;
using testing::TestFtpString;
using testing::TestFtpStringWith;
using testing::TestTls;
using testing::WriteFile;

// The message heads are compared unit for unit, so any change of spelling or spacing in them, such
// as the space after "error:" in the download text, fails the tests.
constexpr char16_t kOpenFailed[] = u"error:when setup ftp connection\n";
constexpr char16_t kDownloadFailed[] = u"error: when get Schema file from ftp\n";
constexpr char16_t kUploadFailed[] = u"error:when tranfer data file with ftp\n";

// Bytes that a text-mode transfer would change: line ends, a lone CR, NUL and high bytes.
std::string BinarySample() {
  // The sample is 27 bytes of mixed line ends, then the 256 byte values, then 100000 line feeds:
  // 100283 bytes. A transfer that turned LF into CR LF would nearly double it.
  std::string bytes = "line one\r\nline two\nlone cr\r";
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  return bytes + std::string(100000, '\n');
}

// The message of a failed operation: its own line, then a real reason on a line of its own.
void ExpectMessageWithReason(const std::u16string& error, const std::u16string& head) {
  // A fatal assertion leaves only this helper, not the calling test. It has to come before the
  // next substr, which would throw on a text shorter than the head.
  ASSERT_EQ(error.substr(0, head.size()), head) << ToUtf8(error);
  std::u16string reason = error.substr(head.size());
  EXPECT_EQ(reason.substr(0, 6), u"error:") << ToUtf8(error);
  // A reason without content would be exactly the 7 units of "error:\n", so 8 or more prove that
  // something stands between.
  EXPECT_GT(reason.size(), std::u16string(u"error:\n").size()) << ToUtf8(error);
  EXPECT_EQ(reason.back(), u'\n');
}

TEST(FtpStringTest, SplitsFiveFieldsOrRefusesWithoutQuotingTheText) {
  // Refused rows hold null pointers for the expected fields; these may be read only when ok is
  // true, because comparing a string with a null pointer is undefined.
  struct Case {
    const char16_t* plain;
    bool ok;
    const char16_t* user;
    const char16_t* server;
    int32_t port;
    const char16_t* proxy;
  };
  // The count of colons decides: four make five fields, even when the last is empty as in
  // "host::". Three colons (no proxy field) or five (a proxy with a port) are refused. Blanks
  // around a field are trimmed, and a port that is no number is stored as 0.
  const Case cases[] = {
      {u"anna:s3cret:ftp.example.com:2121:proxy.example.com", true, u"anna",
       u"ftp.example.com", 2121, u"proxy.example.com"},
      {u" anna : s3cret : host : 21 : ", true, u"anna", u"host", 21, u""},
      {u"anna:s3cret:host::", true, u"anna", u"host", 0, u""},         // empty port
      {u"anna:s3cret:host:ftp:", true, u"anna", u"host", 0, u""},      // non-numeric port
      {u"anna:s3cret:host:21:proxy:8080", false, nullptr, nullptr, 0, nullptr},                      // proxy with a port
      {u"anna:s3cret:host:21", false, nullptr, nullptr, 0, nullptr},
      {u"", false, nullptr, nullptr, 0, nullptr},
      {u"s3cret", false, nullptr, nullptr, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.plain));
    FtpConnection ftp(FtpTlsSettings{});
    std::u16string error = u"untouched";
    // A valid string is stored first, so that a refusal can be seen to keep the old fields and a
    // success to replace them.
    ASSERT_EQ(ftp.ParseFtpString(Encipher(u"keep:old:before:99:"), error), 0);
    int result = ftp.ParseFtpString(Encipher(c.plain), error);
    if (c.ok) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(error, u"untouched");
      EXPECT_EQ(ftp.user(), c.user);
      EXPECT_EQ(ftp.server(), c.server);
      EXPECT_EQ(ftp.port(), c.port);
      EXPECT_EQ(ftp.proxy(), c.proxy);
    } else {
      EXPECT_EQ(result, -1);
      // Comparing the whole text, not just its head, also proves that nothing of the deciphered
      // string is quoted.
      EXPECT_EQ(error, u"error:the ftp string format is wrong,\n");
      EXPECT_EQ(ftp.user(), u"keep");  // the previous fields stay
      EXPECT_EQ(ftp.server(), u"before");
      EXPECT_EQ(ftp.port(), 99);
    }
  }
}

TEST(FtpStringTest, LocalHostsBypassTheProxy) {
  const std::pair<const char16_t*, bool> cases[] = {
      {u"localhost", true},        {u"127.0.0.1", true},        {u"127.8.9.10", true},
      {u"::1", true},              {u"[::1]", true},            {u"fileserver", true},
      {u"ftp.example.com", false}, {u"192.168.1.20", false},    {u"10.0.0.1", false},
  };
  for (const auto& [host, local] : cases) {
    EXPECT_EQ(FtpConnection::IsLocalHost(host), local) << ToUtf8(host);
  }
}

TEST(FtpOpenTest, WrongPasswordFailsAtLoginWithAReasonAndNoPassword) {
  // Returning here reports the test as passed, not as skipped, when no server is configured.
  if (!HaveEnv("QUAY_TEST_FTP")) return;
  FtpConnection ftp(TestTls());
  std::u16string error;
  // Parsing accepts any password; only the login can find it wrong.
  ASSERT_EQ(ftp.ParseFtpString(TestFtpStringWith("QUAY_TEST_FTP", "Wrong-Pw-42", ""), error), 0);
  EXPECT_EQ(ftp.OpenFtp(error), -1);
  ExpectMessageWithReason(error, kOpenFailed);
  EXPECT_EQ(error.find(u"Wrong-Pw-42"), std::u16string::npos);
  EXPECT_EQ(error.find(u"ftp-test-pw"), std::u16string::npos);
  ftp.CloseFtp();
  ftp.CloseFtp();  // closing twice is harmless
  EXPECT_FALSE(ftp.IsOpen());
}

TEST(FtpOpenTest, NoServerListeningFailsWithTheSystemsReason) {
  // Port 1 on loopback: nothing listens there.
  FtpConnection ftp(FtpTlsSettings{});
  std::u16string error;
  ASSERT_EQ(ftp.ParseFtpString(Encipher(u"quay:pw:127.0.0.1:1:"), error), 0);
  EXPECT_EQ(ftp.OpenFtp(error), -1);
  ExpectMessageWithReason(error, kOpenFailed);
  // "pw:" would appear only if the FTP string itself were quoted; the address and port alone may
  // well be part of the reason.
  EXPECT_EQ(error.find(u"pw:"), std::u16string::npos);
}

TEST(FtpOpenTest, RemoteServersGoThroughTheNamedProxy) {
  // The proxy (no port: curl's default 1080 on loopback, where nothing listens) is asked
  // before the server's name is ever looked up, so its failure shows the proxy was used.
  FtpConnection ftp(FtpTlsSettings{});
  std::u16string error;
  ASSERT_EQ(ftp.ParseFtpString(Encipher(u"quay:pw:ftp.example.com:21:127.0.0.1"), error), 0);
  EXPECT_EQ(ftp.OpenFtp(error), -1);
  ExpectMessageWithReason(error, kOpenFailed);
  // The server field is a name, so this address can reach the message only through the attempt to
  // use the proxy.
  EXPECT_NE(error.find(u"127.0.0.1"), std::u16string::npos) << ToUtf8(error);
}

TEST(FtpOpenTest, LoopbackServerBypassesTheProxy) {
  if (!HaveEnv("QUAY_TEST_FTP")) return;
  FtpConnection ftp(TestTls());
  std::u16string error;
  // The proxy field names the same dead loopback proxy as the test above, so a successful login
  // shows that it was not asked. This needs a test server whose host counts as local.
  ASSERT_EQ(
      ftp.ParseFtpString(TestFtpStringWith("QUAY_TEST_FTP", "ftp-test-pw", "127.0.0.1"), error),
      0);
  EXPECT_EQ(ftp.OpenFtp(error), 0) << ToUtf8(error);
}

// A connection to one of the test servers, opened.
class FtpTransferTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // Skipping in SetUp leaves out the test body, but TearDown still runs and finds ftp_ null and
    // remote_dir_ empty.
    if (!HaveEnv(GetParam())) GTEST_SKIP();
    ftp_ = std::make_unique<FtpConnection>(TestTls());
    std::u16string error;
    ASSERT_EQ(ftp_->ParseFtpString(TestFtpString(GetParam()), error), 0);
    ASSERT_EQ(ftp_->OpenFtp(error), 0) << ToUtf8(error);
    // Each test works in a folder of its own under the shared root.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // A parameterized test's name ends in "/0" or "/1". With the slash replaced, the folder stays
    // one level deep, as in "ftp_UploadFailuresNameTheReason_0", and the plain and TLS runs don't
    // share it.
    std::string name = std::string(info->name());
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    remote_dir_ = "ftp_" + name;
    // Files left by an interrupted run would upset the tests that count the folder's entries.
    fs::remove_all(FtpRoot() / remote_dir_);
    fs::create_directories(FtpRoot() / remote_dir_);
  }
  void TearDown() override {
    if (ftp_) ftp_->CloseFtp();
    // The check for an empty name is vital: after a skip or a failed login, joining an empty name
    // to the root would delete the whole shared root.
    if (!remote_dir_.empty()) fs::remove_all(FtpRoot() / remote_dir_);
  }
  // The path as the central site's editor writes it: "\" separators, from the root.
  std::u16string RemotePath(const std::string& name) const {
    return FromUtf8("\\" + remote_dir_ + "\\" + name);
  }
  fs::path ServerFile(const std::string& name) const { return FtpRoot() / remote_dir_ / name; }

  std::unique_ptr<FtpConnection> ftp_;
  std::string remote_dir_;
  TempDir local_;
};

TEST_P(FtpTransferTest, DownloadAndUploadAreByteExactOverOneConnection) {
  const std::string bytes = BinarySample();
  WriteFile(ServerFile("orders.shm"), bytes);
  std::u16string error;
  std::u16string local = FromUtf8((local_ / "copy.shm").string());
  ASSERT_EQ(ftp_->FtpDownload(RemotePath("orders.shm"), local, error), 0) << ToUtf8(error);
  EXPECT_EQ(ReadFile(local_ / "copy.shm"), bytes);

  // The upload sends the copy just downloaded, so the final comparison with the original bytes
  // covers both directions.
  ASSERT_EQ(ftp_->FtpUpload(local, RemotePath("orders.dat"), error), 0) << ToUtf8(error);
  EXPECT_EQ(ReadFile(ServerFile("orders.dat")), bytes);
  // Only the two files: the temporary upload name is gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(FtpRoot() / remote_dir_),
                          fs::directory_iterator()),
            2);
}

TEST_P(FtpTransferTest, DownloadNeverOverwritesALocalFile) {
  WriteFile(ServerFile("s.shm"), "new");
  // The two contents differ, so the last check can tell a kept local file from an overwritten one.
  WriteFile(local_ / "s.shm", "mine");
  std::u16string error;
  EXPECT_EQ(ftp_->FtpDownload(RemotePath("s.shm"), FromUtf8((local_ / "s.shm").string()), error),
            -1);
  ExpectMessageWithReason(error, kDownloadFailed);
  EXPECT_EQ(ReadFile(local_ / "s.shm"), "mine");
}

TEST_P(FtpTransferTest, MissingRemoteFileLeavesNoLocalFile) {
  std::u16string error;
  EXPECT_EQ(ftp_->FtpDownload(RemotePath("absent.shm"),
                              FromUtf8((local_ / "absent.shm").string()), error),
            -1);
  ExpectMessageWithReason(error, kDownloadFailed);
  EXPECT_FALSE(fs::exists(local_ / "absent.shm"));
  // The connection is still good for the next transfer.
  WriteFile(ServerFile("there.shm"), "x");
  EXPECT_EQ(ftp_->FtpDownload(RemotePath("there.shm"), FromUtf8((local_ / "t.shm").string()),
                              error),
            0)
      << ToUtf8(error);
}

TEST_P(FtpTransferTest, UploadReplacesTheFileOnlyWhenComplete) {
  WriteFile(ServerFile("node.dat"), "previous");
  WriteFile(local_ / "next.dat", BinarySample());
  std::u16string error;

  // A local read that fails half-way (a folder reads as EISDIR) aborts the upload.
  EXPECT_EQ(ftp_->FtpUpload(FromUtf8(local_.path().string()), RemotePath("node.dat"), error), -1);
  ExpectMessageWithReason(error, kUploadFailed);
  EXPECT_EQ(ReadFile(ServerFile("node.dat")), "previous");
  EXPECT_EQ(std::distance(fs::directory_iterator(FtpRoot() / remote_dir_),
                          fs::directory_iterator()),
            1);  // no partial temporary file left

  // This runs on the connection that just aborted an upload, so it also shows that the failure
  // left it usable and that the final rename replaces an existing file.
  ASSERT_EQ(ftp_->FtpUpload(FromUtf8((local_ / "next.dat").string()), RemotePath("node.dat"),
                            error),
            0)
      << ToUtf8(error);
  EXPECT_EQ(ReadFile(ServerFile("node.dat")), BinarySample());
}

TEST_P(FtpTransferTest, UploadFailuresNameTheReason) {
  WriteFile(local_ / "d.dat", "rows");
  std::u16string error;
  EXPECT_EQ(ftp_->FtpUpload(FromUtf8((local_ / "missing.dat").string()), RemotePath("d.dat"),
                            error),
            -1);
  // The missing local file gives a fixed system text, so it is compared in full. The next case
  // depends on the server's wording, and only the message's shape is checked.
  EXPECT_EQ(error, std::u16string(kUploadFailed) + u"error:No such file or directory\n");

  EXPECT_EQ(ftp_->FtpUpload(FromUtf8((local_ / "d.dat").string()),
                            RemotePath("no_such_folder\\d.dat"), error),
            -1);
  ExpectMessageWithReason(error, kUploadFailed);
  // An upload must not create missing remote folders.
  EXPECT_FALSE(fs::exists(ServerFile("no_such_folder")));
}

// Each transfer test runs once per variable; index 0 is the plain server and index 1 the TLS one,
// and either is skipped on its own.
INSTANTIATE_TEST_SUITE_P(PlainAndTls, FtpTransferTest,
                         ::testing::Values("QUAY_TEST_FTP", "QUAY_TEST_FTPS"));

TEST(FtpTlsTest, TlsIsUsedWhenTheServerOffersIt) {
  if (!HaveEnv("QUAY_TEST_FTPS") || !HaveEnv("QUAY_TEST_FTP_CA")) return;
  std::u16string error;
  // Required TLS works against the server that offers it ...
  FtpConnection required(TestTls(true));
  ASSERT_EQ(required.ParseFtpString(TestFtpString("QUAY_TEST_FTPS"), error), 0);
  EXPECT_EQ(required.OpenFtp(error), 0) << ToUtf8(error);

  // ... and without the server's certificate authority the handshake is tried and refused:
  // the offered TLS is taken, never silently skipped.
  FtpConnection untrusted(FtpTlsSettings{});
  ASSERT_EQ(untrusted.ParseFtpString(TestFtpString("QUAY_TEST_FTPS"), error), 0);
  EXPECT_EQ(untrusted.OpenFtp(error), -1);
  ExpectMessageWithReason(error, kOpenFailed);
  EXPECT_NE(error.find(u"certificate"), std::u16string::npos) << ToUtf8(error);
}

TEST(FtpTlsTest, RequiredTlsRefusesAPlainServer) {
  if (!HaveEnv("QUAY_TEST_FTP")) return;
  FtpConnection ftp(TestTls(true));
  std::u16string error;
  ASSERT_EQ(ftp.ParseFtpString(TestFtpString("QUAY_TEST_FTP"), error), 0);
  EXPECT_EQ(ftp.OpenFtp(error), -1);
  ExpectMessageWithReason(error, kOpenFailed);
}

TEST(FtpTlsTest, SettingsComeFromTheEnvironment) {
  ::setenv("QUAY_FTP_REQUIRE_TLS", "1", 1);
  ::setenv("QUAY_FTP_CA_FILE", "/etc/quay/ftp-ca.pem", 1);
  // The variables belong to the whole process. The checks are EXPECT, not ASSERT, so a failure
  // still reaches the unsetenv calls and later tests don't inherit the values.
  FtpTlsSettings set = FtpTlsSettings::FromEnvironment();
  EXPECT_TRUE(set.requireTls);
  EXPECT_EQ(set.caFile, "/etc/quay/ftp-ca.pem");
  ::unsetenv("QUAY_FTP_REQUIRE_TLS");
  ::unsetenv("QUAY_FTP_CA_FILE");
  FtpTlsSettings unset = FtpTlsSettings::FromEnvironment();
  EXPECT_FALSE(unset.requireTls);
  EXPECT_EQ(unset.caFile, "");
}

}  // namespace
}  // namespace quay
