/*
 * Checks the transfer log at two levels. The text of a line and its result word are compared
 * directly through the static functions, with no file involved. The other tests go through
 * WriteLog, mostly with a server file loaded from disk whose "logfile" setting leads to a log in a
 * temporary folder, and then look at the return value, the error text and the log itself. A
 * TransferLog keeps only a reference to the server file, so the object that owns the server file
 * is declared before the log and outlives it.
 */
#include "server/transfer_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <sstream>

#include "server/server_file.h"
#include "server/test_site.h"
#include "shared/text.h"
#include "testing/test_env.h"
#include "server/test_time.h"

namespace quay {
namespace {

using testing::ReadFile;
using testing::ServerFileBytes;
using testing::WriteFile;

using testing::At;

// The time is captured by value, so the clock stays valid after the argument is gone and gives the
// same stamp on every call. Tests can then compare whole lines.
LocalClock Fixed(LocalTime t) {
  return [t] { return t; };
}

// A server file with the given application settings, loaded from a temporary folder.
class LoadedServerFile {
 public:
  explicit LoadedServerFile(const testing::Settings& app) : file_(lock_) {
    const auto path = dir_ / "quaycfg.app";
    WriteFile(path, ServerFileBytes(u"central", app, {}));
    std::u16string error;
    // A constructor cannot use ASSERT_EQ, which returns from the function on failure. A failed
    // load is therefore recorded and the test body still runs.
    EXPECT_EQ(file_.ReadServerFile(FromUtf8(path.string()), error), 0) << ToUtf8(error);
  }
  ServerFile& file() { return file_; }
  const testing::TempDir& dir() const { return dir_; }

 private:
  testing::TempDir dir_;
  // Must stay above file_: members are built in declaration order, and file_ is constructed from
  // this lock.
  Mutex lock_;
  ServerFile file_;
};

// The last case shows which characters are escaped: in "error:a,b" plus a line feed the comma
// stays as it is, while the line feed becomes a backslash and an n. Only the error field, being
// last, can hold commas without shifting the fields after it.
TEST(TransferLogTest, LineFormatPadsTimeFieldsAndEscapesControlCharacters) {
  struct Case {
    LocalTime time;
    std::u16string error;
    std::u16string expected;
  } cases[] = {
      {At(2004, 3, 5, 9, 5, 7), u"",
       u"20040305  9: 5: 7,Harbor,ann,success,load on and get schema,\r\n"},
      {At(2004, 11, 25, 23, 59, 10), u"test",
       u"20041125 23:59:10,Harbor,ann,success,load on and get schema,test\r\n"},
      {At(2004, 1, 1, 0, 0, 0), u"error: no this node:Harbor",
       u"20040101  0: 0: 0,Harbor,ann,failed,load on and get schema,error: no this "
       u"node:Harbor\r\n"},
      {At(2004, 1, 1, 10, 0, 0), u"error:a,b\n",
       u"20040101 10: 0: 0,Harbor,ann,failed,load on and get schema,error:a,b\\n\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TransferLog::FormatLine(c.time, u"Harbor", u"ann", kActionInitialSchema, c.error),
              c.expected);
  }
}

// A client's text must never forge a line: every control character of every field becomes
// an escape, whatever field it is in.
TEST(TransferLogTest, ControlCharactersInAnyFieldStayOnOneLine) {
  const std::u16string forged = u"x\r\n20040305  9: 5: 7,Other,eve,success,load on and get schema,";
  const std::u16string escaped =
      u"x\\r\\n20040305  9: 5: 7,Other,eve,success,load on and get schema,";
  // The literals of the last case are split because a hex escape takes in every hex digit that
  // follows: unsplit, \x01 would swallow the c and \x85 the d. That case also shows that a
  // backslash already in the text is not doubled.
  struct Case {
    std::u16string location, user, error;
    std::u16string expected;  // the line after the time stamp
  } cases[] = {
      {forged, u"ann", u"", u"," + escaped + u",ann,success,error report from location,\r\n"},
      {u"Harbor", forged, u"", u",Harbor," + escaped + u",success,error report from location,\r\n"},
      {u"Harbor", u"ann", forged,
       u",Harbor,ann,failed,error report from location," + escaped + u"\r\n"},
      {u"Harbor", u"ann",
       u"a\tb\x01"
       u"c\x7f\x85"
       u"d\u2028e\u2029f\\n",
       u",Harbor,ann,failed,error report from location,"
       u"a\\tb\\x01c\\x7f\\x85d\\u2028e\\u2029f\\n\r\n"},
  };
  for (const Case& c : cases) {
    const std::u16string line = TransferLog::FormatLine(At(2004, 3, 5, 9, 5, 7), c.location, c.user,
                                                        kActionReportError, c.error);
    EXPECT_EQ(line, u"20040305  9: 5: 7" + c.expected);
    // The first CR or LF sits two characters before the end, so the closing pair is the only line
    // break.
    EXPECT_EQ(line.find_first_of(u"\r\n"), line.size() - 2) << ToUtf8(line);
  }
}

TEST(TransferLogTest, ResultWordIsSuccessOnlyForEmptyOrExactlyTest) {
  const std::map<std::u16string, std::u16string> cases = {
      {u"", u"success"},        {u"test", u"success"},  {u"Test", u"failed"},
      {u"test\n", u"failed"},   {u"error:x", u"failed"}, {u" ", u"failed"},
  };
  for (const auto& [error, word] : cases) EXPECT_EQ(TransferLog::ResultWord(error), word);
}

// The empty error would count as a success, yet the call fails: WriteLog checks that the server
// file is loaded before it looks for a log setting.
TEST(TransferLogTest, AServerFileThatWasNeverLoadedCannotLog) {
  Mutex lock;
  ServerFile file(lock);
  TransferLog log(file, CurrentLocalTime);
  std::u16string error;
  EXPECT_EQ(log.WriteLog(u"a", u"b", kActionReportError, error), -1);
  EXPECT_EQ(error,
            u"error:serious error no chance to log as server file not initialized properly");
}

TEST(TransferLogTest, WithoutLogSettingOnlyFailuresAreAnError) {
  LoadedServerFile site(testing::Settings{{u"connect", u"Provider=SQLite;Data Source=x.db;"}});
  TransferLog log(site.file(), CurrentLocalTime);
  std::u16string error = u"error:something";
  EXPECT_EQ(log.WriteLog(u"a", u"b", kActionParseData, error), -1);
  EXPECT_EQ(error, u"error:not found log file");
  for (std::u16string quiet : {u"", u"test"}) {
    // WriteLog takes the text by reference and may replace it, so it gets a copy and `quiet`
    // remains for the comparison.
    std::u16string text = quiet;
    EXPECT_EQ(log.WriteLog(u"a", u"b", kActionParseData, text), 0);
    EXPECT_EQ(text, quiet);
  }
}

// Opening the log creates a missing file but not a missing folder. Only the start and the final
// line feed are compared, since the system's message in between varies.
TEST(TransferLogTest, ALogInAMissingFolderReportsThePathAndTheSystemMessage) {
  testing::TempDir dir;
  const std::u16string path = FromUtf8((dir / "missing" / "transfer.log").string());
  LoadedServerFile site(testing::Settings{{u"logfile", path}});
  TransferLog log(site.file(), CurrentLocalTime);
  std::u16string error;
  EXPECT_EQ(log.WriteLog(u"a", u"b", kActionParseData, error), -1);
  const std::u16string prefix = u"error:when open log file." + path + u"error:";
  EXPECT_EQ(error.substr(0, prefix.size()), prefix);
  EXPECT_EQ(error.back(), u'\n');
}

TEST(TransferLogTest, ANewLogIsReadableByItsOwnerAndGroupOnly) {
  testing::TempDir dir;
  const auto path = dir / "transfer.log";
  LoadedServerFile site(testing::Settings{{u"logfile", FromUtf8(path.string())}});
  TransferLog log(site.file(), CurrentLocalTime);
  // With the usual umask a wrong mode could go unnoticed: 0666 under umask 027 also ends up as
  // 0640. The umask belongs to the whole process, so it is restored before an assertion can leave
  // the test.
  const mode_t saved = umask(0);
  std::u16string error = u"error:x";
  const int written = log.WriteLog(u"a", u"b", kActionReportError, error);
  umask(saved);
  ASSERT_EQ(written, 0) << ToUtf8(error);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(TransferLogTest, LinesAreAppendedInUtf8AfterExistingContent) {
  testing::TempDir dir;
  const auto path = dir / "transfer.log";
  WriteFile(path, "earlier line\r\n");
  LoadedServerFile site(testing::Settings{{u"logfile", FromUtf8(path.string())}});
  TransferLog log(site.file(), Fixed(At(2004, 3, 5, 9, 5, 7)));
  std::u16string ok;
  std::u16string failed = u"error:kein Zugriff für München\n";
  EXPECT_EQ(log.WriteLog(u"Zürich", u"ann", kActionReportError, ok), 0);
  EXPECT_EQ(log.WriteLog(u"Zürich", u"ann", kActionReportError, failed), 0);
  EXPECT_EQ(failed, u"error:kein Zugriff für München\n");  // a written line leaves it alone
  EXPECT_EQ(ReadFile(path),
            "earlier line\r\n"
            "20040305  9: 5: 7,Z\xc3\xbcrich,ann,success,error report from location,\r\n"
            "20040305  9: 5: 7,Z\xc3\xbcrich,ann,failed,error report from location,"
            "error:kein Zugriff f\xc3\xbcr M\xc3\xbcnchen\\n\r\n");
}

TEST(TransferLogTest, SeveralProcessesAppendingAtOnceNeverMixLines) {
  testing::TempDir dir;
  const auto path = dir / "transfer.log";
  LoadedServerFile site(testing::Settings{{u"logfile", FromUtf8(path.string())}});
  constexpr int kProcesses = 4;
  constexpr int kLines = 300;
  // Long lines make a torn or mixed write likely if appends were not whole.
  const std::u16string filler(3000, u'x');
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // WriteLog opens the file anew for each line, after the fork. The processes thus hold
      // separate flock locks, which a descriptor inherited from the parent would not give them.
      TransferLog log(site.file(), CurrentLocalTime);
      int failures = 0;
      for (int i = 0; i < kLines; ++i) {
        std::u16string error = u"error:" + filler;
        std::u16string location = u"node" + DecimalText(p);
        failures += log.WriteLog(location, DecimalText(i), kActionReportError, error) != 0;
      }
      // The exit status carries the result, because expectations failing in a child would not
      // reach the parent. _exit also skips destructors, leaving the temporary folder to the
      // parent.
      _exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::istringstream lines(ReadFile(path));
  std::string line;
  std::map<std::string, int> perNode;
  int count = 0;
  // getline removes the LF but leaves the CR, so the expected tail ends in one.
  const std::string tail = ",failed,error report from location,error:" +
                           std::string(3000, 'x') + "\r";
  while (std::getline(lines, line)) {
    ++count;
    // Stops the test on a short fragment, for which the unsigned subtraction below would wrap
    // around.
    ASSERT_GT(line.size(), tail.size());
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
    const size_t first = line.find(',');
    const size_t second = line.find(',', first + 1);
    // The location lies between the first two commas. In "20040305  9: 5: 7,node2,17,failed" they
    // are at 17 and 23, so five characters from 18 give "node2".
    ++perNode[line.substr(first + 1, second - first - 1)];
  }
  // The total of 1200 lines alone would miss a line lost by one process and doubled by another;
  // the count of 300 per node catches that.
  EXPECT_EQ(count, kProcesses * kLines);
  for (int p = 0; p < kProcesses; ++p) EXPECT_EQ(perNode["node" + std::to_string(p)], kLines);
}

}  // namespace
}  // namespace quay
