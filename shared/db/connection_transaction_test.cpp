// A commit that fails: the connection's idea of its transaction follows the engine's. SQLite
// keeps the transaction open when the commit meets another connection's lock (the commit can
// be retried, or rolled back); PostgreSQL ends it. On a real SQLite file and the PostgreSQL
// server of the test run, with a real lock where one can be made and FaultyProvider where not.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "shared/db/backend.h"
#include "shared/db/db_test_support.h"
#include "shared/db/recordset.h"
#include "testing/faulty_backend.h"

namespace quay {
namespace {

using testing::BackendName;
using testing::DbFixture;
using testing::FaultProfile;
using testing::FaultyProvider;
using testing::PostgresKind;
using testing::SqliteKind;

std::vector<int32_t> Numbers(Connection& connection, const std::u16string& table) {
  Recordset rows;
  rows.Open(u"SELECT n FROM " + table + u" ORDER BY n", connection, Recordset::adOpenStatic);
  std::vector<int32_t> out;
  for (; !rows.IsEOF(); rows.MoveNext()) {
    out.push_back(rows.Fields().Item(size_t{0}).Value().AsInt());
  }
  return out;
}

// A real lock: a reader in the middle of its rows keeps a writer's COMMIT from taking the
// file. SQLite answers "database is locked" and keeps the transaction, which commits once the
// reader is gone.
TEST(ConnectionTransactionTest, ASqliteCommitThatMeetsAReaderCanBeRetried) {
  quay::testing::TempDir dir;
  std::fclose(std::fopen((dir / "central.db").c_str(), "wb"));  // an empty database
  const std::u16string connect =
      u"Provider=SQLite;Data Source=" + FromUtf8((dir / "central.db").string()) + u";";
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
  EXPECT_EQ(Numbers(reader, u"t"), (std::vector<int32_t>{1, 2, 3}));
}

// The same through the fault-injecting backend, on both engines and both ways a SQLite commit
// fails: whatever the engine did with the transaction, the connection knows it, a rollback
// (where one is due) works, and the next transaction begins and commits.
class ConnectionCommitFaultTest : public DbFixture {};

TEST_P(ConnectionCommitFaultTest, AFailedCommitLeavesTheConnectionWhereTheEngineIs) {
  std::vector<FaultProfile> profiles = {FaultProfile::For(FromUtf8(GetParam()->name))};
  if (!IsPostgres()) profiles.push_back(FaultProfile::SqliteDiskFull());
  const std::u16string table = Table(u"commits");
  for (const FaultProfile& profile : profiles) {
    SCOPED_TRACE(ToUtf8(profile.text));
    Create(table, u"n integer");
    {
      FaultyProvider faults(FromUtf8(GetParam()->name), profile);
      Connection c;
      c.Open(connect_);
      c.BeginTrans();
      c.Execute(u"INSERT INTO " + table + u" VALUES (1)");
      faults.counter().Arm({1});  // the commit
      try {
        c.CommitTrans();
        ADD_FAILURE() << "the commit did not fail";
      } catch (const DbError& e) {
        EXPECT_EQ(ToUtf8(e.text()), ToUtf8(profile.text));
      }
      ASSERT_EQ(faults.counter().failed(), 1);
      const bool keptOpen = !profile.abortsTransaction && !profile.rollsBack;
      EXPECT_EQ(c.InTransaction(), keptOpen);
      EXPECT_EQ(c.backend().TransactionOpen(), keptOpen);
      if (c.InTransaction()) c.RollbackTrans();
      c.BeginTrans();
      c.Execute(u"INSERT INTO " + table + u" VALUES (2)");
      c.CommitTrans();
      EXPECT_FALSE(c.InTransaction());
      EXPECT_FALSE(c.backend().TransactionOpen());
    }
    EXPECT_EQ(Numbers(*conn_, table), (std::vector<int32_t>{2}));
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, ConnectionCommitFaultTest,
                         ::testing::Values(&SqliteKind(), &PostgresKind()), BackendName);

}  // namespace
}  // namespace quay
