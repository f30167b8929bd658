// A commit that fails: the connection's idea of its transaction follows the engine's. SQLite
// keeps the transaction open when the commit meets another connection's lock (the commit can
// be retried, or rolled back); PostgreSQL ends it. On a real SQLite file and the PostgreSQL
// server of the test run, through FaultyProvider.
#include <gtest/gtest.h>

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
  rows.Open(u"SELECT n FROM " + table + u" ORDER BY n", connection, Recordset::CursorType::Static);
  std::vector<int32_t> out;
  for (; !rows.IsEOF(); rows.MoveNext()) {
    out.push_back(rows.Fields().Item(size_t{0}).Value().AsInt());
  }
  return out;
}

// Through the fault-injecting backend, on both engines and both ways a SQLite commit fails
// (sqlite_busy_test.cpp has a real lock): whatever the engine did with the transaction, the
// connection knows it, a rollback (where one is due) works, and the next transaction begins
// and commits.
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
