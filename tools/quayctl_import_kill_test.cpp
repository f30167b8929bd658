// An importer killed at any moment: `quayctl import` runs as a child process and gets SIGKILL
// at a few points during its import. The table then holds all of the file or none of it, the
// import ledger agrees with it, a SQLite database passes its integrity check, and the next
// import succeeds.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "server/test_site.h"
#include "shared/db/connection.h"
#include "shared/db/db_error.h"
#include "shared/db/recordset.h"
#include "shared/text.h"

namespace quay {
namespace {

using quay::testing::DataFileBuilder;
using quay::testing::SiteFolder;
using quay::testing::Utf16FileBytes;
using quay::testing::WriteFile;

enum class Engine { SQLite, PostgreSQL };

constexpr int32_t kRows = 20000;

// Starts `quayctl import NODE --again` in `dir`, its output dropped.
pid_t StartImport(const std::filesystem::path& dir, const std::string& node) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    if (FILE* null = std::freopen("/dev/null", "w", stdout)) (void)null;
    if (FILE* null = std::freopen("/dev/null", "w", stderr)) (void)null;
    ::execl(QUAYCTL_PATH, QUAYCTL_PATH, "import", node.c_str(), "--again", "--user", "cron",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

int WaitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

class ImportKillTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    connect_ = quay::testing::CentralConnect(site_, GetParam() == Engine::PostgreSQL);
    if (connect_.empty()) GTEST_SKIP() << "no PostgreSQL server";
    table_ = FromUtf8(quay::testing::TestTableName("kill"));
    db_.Open(connect_);
    db_.Execute(u"DROP TABLE IF EXISTS " + table_);
    db_.Execute(u"CREATE TABLE " + table_ + u" (id integer, amount integer)");
    try {
      db_.Execute(u"DELETE FROM quay_import_ledger WHERE node = '" + table_ + u"'");
    } catch (const DbError&) {
      // No ledger yet.
    }
    WriteFile(site_.Path("kill.shm"),
              Utf16FileBytes(u"table=" + table_ + u",insert:" + table_ + u",insert\r\n"
                             u"field=id,int,4,,:id,int,4,,\r\n"
                             u"field=amount,int,4,,:amount,int,4,,\r\n"));
    DataFileBuilder data;
    data.Section(table_);
    for (int32_t id = 1; id <= kRows; ++id) data.Row().Int(id).Int(id % 97);
    data.WriteTo(site_.Path("kill.dat"));
    site_.WriteServerFile({{u"connect", connect_}, {u"logfile", site_.PathText("transfer.log")}},
                          {{table_,
                            {{u"schemafileex", site_.PathText("kill.shm")},
                             {u"datafileex", site_.PathText("kill.dat")},
                             {u"status", u"active"}}}});
  }

  void TearDown() override {
    if (db_.IsOpen()) db_.Execute(u"DROP TABLE IF EXISTS " + table_);
  }

  int32_t Count(const std::u16string& sql) {
    Recordset r;
    r.Open(sql, db_);
    const int32_t n = r.Fields().Item(0).Value().AsInt();
    r.Close();
    return n;
  }
  int32_t Rows() { return Count(u"SELECT count(*) FROM " + table_); }
  int32_t LedgerRows() {
    return Count(u"SELECT count(*) FROM quay_import_ledger WHERE node = '" + table_ + u"'");
  }

  SiteFolder site_;
  std::u16string connect_;
  std::u16string table_;
  Connection db_;
};

TEST_P(ImportKillTest, AKilledImportLeavesAllOrNothingAndTheNextOneSucceeds) {
  const std::string node = ToUtf8(table_);
  // A first import stores the file and creates the ledger.
  ASSERT_EQ(WaitFor(StartImport(site_.Path(""), node)), 0);
  ASSERT_EQ(Rows(), kRows);
  int killed = 0;
  for (const int delayMs : {0, 15, 60, 150, 400}) {
    SCOPED_TRACE("killed after " + std::to_string(delayMs) + " ms");
    const int32_t before = Rows();
    const pid_t pid = StartImport(site_.Path(""), node);
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    ::kill(pid, SIGKILL);
    const int status = WaitFor(pid);
    if (WIFSIGNALED(status)) ++killed;
    else EXPECT_EQ(WEXITSTATUS(status), 0);  // it finished first

    const int32_t after = Rows();
    EXPECT_TRUE(after == before || after == before + kRows) << before << " -> " << after;
    EXPECT_EQ(LedgerRows() * kRows, after);  // the ledger row goes with the rows
    if (GetParam() == Engine::SQLite) {
      Recordset check;
      check.Open(u"PRAGMA integrity_check", db_);
      EXPECT_EQ(check.Fields().Item(0).Value().ToText(), u"ok");
    }
    // The next import waits for whatever the killed one left and stores the whole file.
    ASSERT_EQ(WaitFor(StartImport(site_.Path(""), node)), 0);
    EXPECT_EQ(Rows(), after + kRows);
  }
  EXPECT_GT(killed, 0) << "every import ended before its kill";
}

INSTANTIATE_TEST_SUITE_P(Engines, ImportKillTest,
                         ::testing::Values(Engine::SQLite, Engine::PostgreSQL),
                         [](const ::testing::TestParamInfo<Engine>& info) {
                           return info.param == Engine::SQLite ? "SQLite" : "PostgreSQL";
                         });

}  // namespace
}  // namespace quay
