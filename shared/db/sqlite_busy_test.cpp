// SQLite connections that want the write lock at once wait for each other (imports into one
// central SQLite database), for as long as QUAY_SQLITE_BUSY_SECONDS says; a commit that still
// meets a lock keeps its transaction.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "shared/db/backend.h"
#include "shared/db/connection.h"
#include "shared/db/db_error.h"
#include "shared/db/recordset.h"
#include "shared/db/sqlite_backend.h"
#include "shared/text.h"
#include "testing/test_env.h"

namespace quay {
namespace {

// The connection string of a new, empty database file in `dir`.
std::u16string EmptyDatabase(const quay::testing::TempDir& dir) {
  std::fclose(std::fopen((dir / "central.db").c_str(), "wb"));
  return u"Provider=SQLite;Data Source=" + FromUtf8((dir / "central.db").string()) + u";";
}

TEST(SqliteBusyTest, TheWaitIsMinutesUnlessTheSettingSaysOtherwise) {
  struct Case {
    const char* setting;  // nullptr: unset
    int ms;
  };
  for (const Case& c : {Case{nullptr, 600000}, Case{"2", 2000}, Case{"0", 0},
                        Case{"ten", 600000}, Case{"-5", 600000}, Case{"", 600000}}) {
    SCOPED_TRACE(c.setting ? c.setting : "unset");
    if (c.setting) {
      ::setenv("QUAY_SQLITE_BUSY_SECONDS", c.setting, 1);
    } else {
      ::unsetenv("QUAY_SQLITE_BUSY_SECONDS");
    }
    EXPECT_EQ(SqliteBusyTimeoutMs(), c.ms);
  }
  ::unsetenv("QUAY_SQLITE_BUSY_SECONDS");
}

TEST(SqliteBusyTest, ASecondWriterWaitsForTheFirstInsteadOfFailing) {
  quay::testing::TempDir dir;
  const std::u16string connect = EmptyDatabase(dir);
  Connection first;
  first.Open(connect);
  first.Execute(u"CREATE TABLE t (n integer)");
  first.BeginTrans();
  first.Execute(u"INSERT INTO t VALUES (1)");
  std::thread second([&] {
    Connection c;
    c.Open(connect);
    try {
      c.BeginTrans();  // waits here while the first holds the write lock
      c.Execute(u"INSERT INTO t VALUES (2)");
      c.CommitTrans();
    } catch (const DbError& e) {
      ADD_FAILURE() << ToUtf8(e.Report());
    }
  });
  // Longer than the wait of the old fixed timeout's first retries, well below the setting.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  first.CommitTrans();
  second.join();
  Connection check;
  check.Open(connect);
  Recordset rows;
  rows.Open(u"SELECT n FROM t", check, Recordset::CursorType::Static);
  EXPECT_EQ(rows.RecordCount(), 2);
}

// A real lock: a reader in the middle of its rows keeps a writer's COMMIT from taking the
// file. SQLite answers "database is locked" and keeps the transaction, which commits once the
// reader is gone.
TEST(SqliteBusyTest, ACommitThatMeetsAReaderKeepsItsTransactionForARetry) {
  quay::testing::TempDir dir;
  const std::u16string connect = EmptyDatabase(dir);
  Connection writer;
  {
    // The writer does not wait for the lock: the commit fails at once.
    const char* before = std::getenv("QUAY_SQLITE_BUSY_SECONDS");
    const std::string saved = before ? before : "";
    ::setenv("QUAY_SQLITE_BUSY_SECONDS", "0", 1);
    writer.Open(connect);
    if (before) {
      ::setenv("QUAY_SQLITE_BUSY_SECONDS", saved.c_str(), 1);
    } else {
      ::unsetenv("QUAY_SQLITE_BUSY_SECONDS");
    }
  }
  writer.Execute(u"CREATE TABLE t (n integer)");
  writer.Execute(u"INSERT INTO t VALUES (1), (2)");

  Connection reader;
  reader.Open(connect);
  Recordset reading;
  reading.Open(u"SELECT n FROM t", reader);  // on its first row: the read is under way
  ASSERT_FALSE(reading.IsEOF());

  writer.BeginTrans();
  writer.Execute(u"INSERT INTO t VALUES (3)");
  try {
    writer.CommitTrans();
    FAIL() << "the commit passed a reader's lock";
  } catch (const DbError& e) {
    EXPECT_EQ(ToUtf8(e.text()), "database is locked");
  }
  EXPECT_TRUE(writer.InTransaction());
  EXPECT_TRUE(writer.backend().TransactionOpen());
  EXPECT_THROW(writer.BeginTrans(), DbError);  // the open transaction is not forgotten

  reading.Close();
  writer.CommitTrans();
  EXPECT_FALSE(writer.InTransaction());
  Recordset rows;
  rows.Open(u"SELECT n FROM t", reader, Recordset::CursorType::Static);
  EXPECT_EQ(rows.RecordCount(), 3);
}

}  // namespace
}  // namespace quay
