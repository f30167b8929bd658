/*
 * Runs whole transfers against a real FTP server, whose root is also reachable as a local folder,
 * and a local database, then compares the error report and the files left behind byte by byte. The
 * fixture gives each test its own server folder, table and schema file, and makes a temporary
 * folder current, since the control writes to ./ferrylink. Run enciphers the texts, calls the
 * control and returns its report. Tests that use the fixture are skipped without the FTP setting
 * or a connection string for their backend. The last test needs neither.
 */
#include "client/ferrylink_ctrl.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "client/client_test_support.h"
#include "shared/text.h"
#include "shared/transfer_cipher.h"
#include "testing/test_env.h"

namespace quay {
namespace {

namespace fs = std::filesystem;
using testing::Env;
using testing::FtpRoot;
using testing::HaveEnv;
using testing::LocalDatabase;
using testing::ReadFile;
using testing::SchemaFileBytes;
using testing::ScopedCurrentDir;
using testing::SectionBytes;
using testing::TempDir;
using testing::TestFtpString;
using testing::TestFtpStringWith;
using testing::UniqueTableName;
using testing::WorkedRowBytes;
using testing::WorkedSchemaLines;
using testing::WriteFile;

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  // Keeps the pointer, not a copy, so the name must outlive the object; the callers pass string
  // literals. The value is copied by setenv and replaces one already set.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    ::setenv(name, value.c_str(), 1);
  }
  // Removes the variable rather than bringing an earlier value back.
  ~ScopedEnv() { ::unsetenv(name_); }

 private:
  const char* name_;
};

// A node as the central site sees it: its schema file and data file in a folder of the FTP
// root, its local database of one kind, and the control's current folder.
class TransferTest : public ::testing::TestWithParam<const char*> {
 protected:
  // Both skips come before remote_dir_ is set, which TearDown relies on to tell whether there is
  // anything to remove.
  void SetUp() override {
    if (!HaveEnv("QUAY_TEST_FTP")) GTEST_SKIP();
    db_ = std::make_unique<LocalDatabase>(GetParam(), work_.path());
    if (db_->ConnectString().empty()) GTEST_SKIP();
    table_ = UniqueTableName(GetParam(), "parts");
    remote_dir_ = ToUtf8(table_);
    // Clears what an earlier run may have left under the same name, so that a test can take a
    // missing server file as proof that nothing was uploaded.
    fs::remove_all(FtpRoot() / remote_dir_);
    fs::create_directories(FtpRoot() / remote_dir_);
    CreateWorkedTable(*db_, table_);
    schema_bytes_ = SchemaFileBytes(WorkedSchemaLines(table_, u""));
    WriteFile(ServerFile("orders.shm"), schema_bytes_);
  }
  void TearDown() override {
    // TearDown also runs after a skipped SetUp. With an empty name the path would be the FTP root
    // itself, and the whole root would be deleted.
    if (!remote_dir_.empty()) fs::remove_all(FtpRoot() / remote_dir_);
  }

  // The paths as the central site's editor writes them.
  std::u16string Remote(const std::string& name) const {
    return FromUtf8("\\" + remote_dir_ + "\\" + name);
  }
  // The same file as Remote(name), seen through the local file system instead of through FTP.
  fs::path ServerFile(const std::string& name) const { return FtpRoot() / remote_dir_ / name; }

  // `ftp` is passed on as it is, so callers hand it over already enciphered, while both paths are
  // given plain and enciphered here. The return value is 0 even for a failed transfer; only the
  // returned report tells the outcome.
  std::u16string Run(FerrylinkCtrl& control, const std::u16string& schemaPath,
                     const std::u16string& dataPath,
                     const std::u16string& ftp = TestFtpString("QUAY_TEST_FTP")) {
    EXPECT_EQ(control.ToTransferData(ftp, Encipher(db_->ConnectString()), Encipher(schemaPath),
                                     Encipher(dataPath)),
              0);
    return control.GetErrorReport();
  }
  std::u16string Run(FerrylinkCtrl& control) {
    return Run(control, Remote("orders.shm"), Remote("node7.dat"));
  }

  std::string Expected() const { return SectionBytes(table_) + WorkedRowBytes(); }

  // Declaration order matters: cwd_ is built from work_.path(), and members are destroyed in
  // reverse, so the database object goes first and the folder last.
  TempDir work_;
  ScopedCurrentDir cwd_{work_.path()};
  std::unique_ptr<LocalDatabase> db_;
  std::u16string table_;
  std::string remote_dir_;
  std::string schema_bytes_;
};

TEST_P(TransferTest, WholeTransferUploadsTheExpectedDataFile) {
  FerrylinkCtrl control;
  EXPECT_EQ(control.GetErrorReport(), u"");
  ASSERT_EQ(Run(control), u"") << ToUtf8(control.GetErrorReport());
  EXPECT_EQ(ReadFile(ServerFile("node7.dat")), Expected());
  // The working folder keeps the schema copy and the data file.
  EXPECT_EQ(ReadFile("ferrylink/orders0000.shm"), schema_bytes_);
  // The local name is the remote one with a four-digit number before the extension: node7.dat
  // becomes node7 + 0000 + .dat. The server's copy keeps the plain name.
  EXPECT_EQ(ReadFile("ferrylink/node70000.dat"), Expected());

  // The next call takes the next names and replaces the uploaded file.
  db_->Execute(u"DELETE FROM " + table_);
  // With no rows left the transfer still succeeds and uploads a file that holds the section alone,
  // so the centre's old file is replaced rather than kept.
  ASSERT_EQ(Run(control), u"");
  EXPECT_EQ(ReadFile("ferrylink/orders0001.shm"), schema_bytes_);
  EXPECT_EQ(ReadFile("ferrylink/node70001.dat"), SectionBytes(table_));
  EXPECT_EQ(ReadFile(ServerFile("node7.dat")), SectionBytes(table_));
}

INSTANTIATE_TEST_SUITE_P(Backends, TransferTest, ::testing::Values("SQLite", "PostgreSQL"));

// The failures need one backend only.
class TransferFailureTest : public TransferTest {};

// Both settings stay in force until the end of the test, so the last Run meets the plain server
// while TLS is still required. Only the first 32 characters are compared there, the length of the
// first line with its newline, because the detail after it is not fixed.
TEST_P(TransferFailureTest, OverRequiredTlsTheTransferStillWorks) {
  if (!HaveEnv("QUAY_TEST_FTPS") || !HaveEnv("QUAY_TEST_FTP_CA")) return;
  ScopedEnv require("QUAY_FTP_REQUIRE_TLS", "1");
  ScopedEnv ca("QUAY_FTP_CA_FILE", Env("QUAY_TEST_FTP_CA"));
  FerrylinkCtrl control;
  EXPECT_EQ(Run(control, Remote("orders.shm"), Remote("node7.dat"),
                TestFtpString("QUAY_TEST_FTPS")),
            u"");
  EXPECT_EQ(ReadFile(ServerFile("node7.dat")), Expected());
  // The plain server cannot give what the setting requires.
  std::u16string report = Run(control);
  EXPECT_EQ(report.substr(0, 32), u"error:when setup ftp connection\n") << ToUtf8(report);
}

TEST_P(TransferFailureTest, FtpStringAndConnectionFailures) {
  FerrylinkCtrl control;
  EXPECT_EQ(Run(control, Remote("orders.shm"), Remote("node7.dat"), Encipher(u"a:b:c")),
            u"error:the ftp string format is wrong,\n");

  // The server and user are right and only the password is wrong, so the failure comes from the
  // login and not from the text's format.
  std::u16string report =
      Run(control, Remote("orders.shm"), Remote("node7.dat"),
          TestFtpStringWith("QUAY_TEST_FTP", "not-the-password", ""));
  const std::u16string head = u"error:when setup ftp connection\n";
  ASSERT_EQ(report.substr(0, head.size()), head) << ToUtf8(report);
  // A second line of just "error:" and its newline would be 7 characters, so more than 7 past the
  // head means that an actual reason was given.
  EXPECT_GT(report.size(), head.size() + 7);
  // The report is shown to users and printed by the program, so the password must not appear in
  // it.
  EXPECT_EQ(report.find(u"not-the-password"), std::u16string::npos);
  // Nothing was tried: the working folder was never made.
  EXPECT_FALSE(fs::exists("ferrylink"));
}

// Takes the schema step through its failures in order: a path without a file name, a file absent
// from the server, and a file with the wrong format. Each step that fails adds its line after that
// of the step inside it, so the most exact cause comes first.
TEST_P(TransferFailureTest, SchemaFailures) {
  FerrylinkCtrl control;
  EXPECT_EQ(Run(control, u"\\\\", Remote("node7.dat")),
            u"error:wrong pathfile format,\\\\\nerror: when get Schema\n");

  std::u16string report = Run(control, Remote("absent.shm"), Remote("node7.dat"));
  const std::u16string head = u"error: when get Schema file from ftp\n";
  ASSERT_EQ(report.substr(0, head.size()), head) << ToUtf8(report);
  EXPECT_GT(report.size(), head.size() + 7);

  // Written directly instead of through SchemaFileBytes, so the bytes are plain UTF-8 and are
  // refused before any table is read.
  WriteFile(ServerFile("utf8.shm"), "table=a,insert:a,insert\r\n");
  EXPECT_EQ(Run(control, Remote("utf8.shm"), Remote("node7.dat")),
            u"error:the file format is wrong\nerror:when parse Schema\n"
            u"error:when initial Schema data\n");
  EXPECT_FALSE(fs::exists(ServerFile("node7.dat")));
}

// The schema is good throughout, so each failure belongs to the data file: a path that names no
// file, a name of 304 characters where common file systems allow 255 bytes, and an upload into a
// server folder that does not exist.
TEST_P(TransferFailureTest, DataFailures) {
  FerrylinkCtrl control;
  EXPECT_EQ(Run(control, Remote("orders.shm"), u""),
            u"error:wrong pathfile format,\nerror:when get local data file\n");

  // A name the file system refuses although no file of that name exists.
  EXPECT_EQ(Run(control, Remote("orders.shm"), Remote(std::string(300, 'n') + ".dat")),
            u"error:File name too long\n");

  std::u16string report = Run(control, Remote("orders.shm"), Remote("no_folder\\node7.dat"));
  const std::u16string head = u"error:when tranfer data file with ftp\n";
  ASSERT_EQ(report.substr(0, head.size()), head) << ToUtf8(report);
  EXPECT_GT(report.size(), head.size() + 7);
}

TEST_P(TransferFailureTest, AFailedExtractionKeepsItsFileAndUploadsNothing) {
  // An older file on the server shows whether the failed call touched it.
  WriteFile(ServerFile("node7.dat"), "previous");
  std::u16string missing = UniqueTableName(GetParam(), "missing");
  // The good table comes first and the missing one second, so extraction fails only after the
  // first section has been written.
  WriteFile(ServerFile("broken.shm"),
                 SchemaFileBytes(WorkedSchemaLines(table_, u"") + u"table=" + missing +
                                 u",insert:" + missing + u",insert\n" +
                                 u"field=a,int,4,,:a,int,4,,\n"));
  FerrylinkCtrl control;
  std::u16string report = Run(control, Remote("broken.shm"), Remote("node7.dat"));
  const std::u16string tail = u"error:when extract data \n";
  ASSERT_GT(report.size(), tail.size() + 7) << ToUtf8(report);
  EXPECT_EQ(report.substr(0, 6), u"error:");
  EXPECT_EQ(report.substr(report.size() - tail.size()), tail);
  // 298 is the full length of Expected(), so the comparison covers the first section and ignores
  // whatever follows it. A change to the worked rows or the section must change this number too.
  EXPECT_EQ(ReadFile("ferrylink/node70000.dat").substr(0, 298), Expected());
  EXPECT_EQ(ReadFile(ServerFile("node7.dat")), "previous");

  // The next call starts afresh, under the next free name.
  EXPECT_EQ(Run(control), u"");
  // The failed call's file still holds number 0000, so this call takes 0001.
  EXPECT_EQ(ReadFile("ferrylink/node70001.dat"), Expected());
  EXPECT_EQ(ReadFile(ServerFile("node7.dat")), Expected());
}

#ifdef QUAY_FERRYLINK_PROGRAM
// Runs the program in the current folder; its standard output in `output`, its exit status
// returned.
int RunProgram(const std::string& arguments, std::string& output) {
  // The arguments reach the shell unquoted, so each must be free of blanks and shell characters.
  // Standard error is dropped, which keeps usage messages out of `output`.
  std::string command = std::string(QUAY_FERRYLINK_PROGRAM) + " " + arguments + " 2>/dev/null";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  output.clear();
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  int status = ::pclose(pipe);
  // A run that did not end by exiting gives -1, which matches none of the expected statuses 0, 1
  // and 2.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_P(TransferFailureTest, TheProgramPrintsTheReportAndExitsByIt) {
  auto arguments = [&](const std::u16string& ftp) {
    return ToUtf8(ftp + u" " + Encipher(db_->ConnectString()) + u" " +
                  Encipher(Remote("orders.shm")) + u" " + Encipher(Remote("node7.dat")));
  };
  std::string output;
  EXPECT_EQ(RunProgram("transfer " + arguments(TestFtpString("QUAY_TEST_FTP")), output), 0);
  EXPECT_EQ(output, "");
  EXPECT_EQ(ReadFile(ServerFile("node7.dat")), Expected());

  EXPECT_EQ(RunProgram("transfer " + arguments(Encipher(u"x")), output), 1);
  EXPECT_EQ(output, "error:the ftp string format is wrong,\n");

  // One text is neither the --from form nor the four texts, so the program stops with 2 before it
  // makes a control. The empty and the unknown command end in the general usage, also with 2.
  EXPECT_EQ(RunProgram("transfer only-one", output), 2);
  EXPECT_EQ(RunProgram("", output), 2);
  EXPECT_EQ(RunProgram("fly", output), 2);
}
#endif

// The derived fixture is a suite of its own and does not inherit the backends listed for
// TransferTest.
INSTANTIATE_TEST_SUITE_P(Sqlite, TransferFailureTest, ::testing::Values("SQLite"));

}  // namespace
}  // namespace quay

namespace quay {
namespace {

// A node given the site transport is handed a marker in place of an FTP text: the control,
// which has no login to the site, says so instead of trying an FTP server.
TEST(FerrylinkCtrlSiteTransportTest, TheMarkerIsRefusedPlainly) {
  // Comparing the whole report shows that the refusal is its only line: no connection error
  // follows, so no FTP login was tried.
  FerrylinkCtrl control;
  EXPECT_EQ(control.ToTransferData(Encipher(u"transport=site"), Encipher(u"Provider=SQLite;"),
                                   Encipher(u"/n.shm"), Encipher(u"/n.dat")),
            0);
  EXPECT_EQ(control.GetErrorReport(),
            u"error:this node's files travel over the central site's HTTPS (transport=site): "
            u"run its transfer with ferrylink sync\n");
}

}  // namespace
}  // namespace quay
