// Savepoints on a real SQLite file and the PostgreSQL server of the test run: what each way
// of ending one leaves in the table, nesting, and a savepoint whose transaction ended first.
#include "shared/db/savepoint.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shared/db/db_test_support.h"

namespace quay {
namespace {

using testing::BackendName;
using testing::DbFixture;
using testing::PostgresKind;
using testing::SqliteKind;

class SavepointTest : public DbFixture {
 protected:
  void SetUp() override {
    DbFixture::SetUp();
    table_ = Table(u"sp");
    Create(table_, u"n " + std::u16string(GetParam()->intType));
  }

  void Insert(int n) {
    conn_->Execute("INSERT INTO " + ToUtf8(table_) + " VALUES (" + std::to_string(n) + ")");
  }

  std::vector<int> Numbers() {
    std::unique_ptr<Cursor> cursor =
        conn_->Select("SELECT n FROM " + ToUtf8(table_) + " ORDER BY n");
    std::vector<int> out;
    std::vector<Value> row;
    while (cursor->Next(row)) out.push_back(row[0].AsInt());
    return out;
  }

  std::u16string table_;
};

TEST_P(SavepointTest, EachEndKeepsOrUndoesTheWorkAfterIt) {
  enum class End { Release, RollBackThenRelease, LeaveScope };
  struct Case {
    const char* name;
    End end;
    std::vector<int> kept;
  };
  const Case cases[] = {
      {"released", End::Release, {1, 2}},
      {"rolled back", End::RollBackThenRelease, {1}},
      {"left open", End::LeaveScope, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    conn_->Execute(u"DELETE FROM " + table_);
    conn_->BeginTrans();
    Insert(1);
    {
      Savepoint savepoint(*conn_, "quay_test");
      EXPECT_EQ(conn_->OpenSavepoints(), 1u);
      Insert(2);
      if (c.end == End::RollBackThenRelease) {
        savepoint.RollBack();
        EXPECT_TRUE(savepoint.open());  // the work after a rollback belongs to it still
        savepoint.Release();
      } else if (c.end == End::Release) {
        savepoint.Release();
      }
    }
    EXPECT_EQ(conn_->OpenSavepoints(), 0u);
    conn_->CommitTrans();  // the transaction itself is intact
    EXPECT_EQ(Numbers(), c.kept);
  }
}

TEST_P(SavepointTest, AnInnerRollbackKeepsTheOuterWork) {
  conn_->BeginTrans();
  Savepoint outer(*conn_, "quay_outer");
  Insert(1);
  {
    Savepoint inner(*conn_, "quay_inner");
    Insert(2);
    EXPECT_EQ(conn_->OpenSavepoints(), 2u);
  }
  outer.Release();
  conn_->CommitTrans();
  EXPECT_EQ(Numbers(), std::vector<int>{1});
}

// A savepoint outlives its transaction: it sends nothing more, so it cannot undo the work of
// a later transaction that happens to use its name.
TEST_P(SavepointTest, EndsWithItsTransaction) {
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "committed" : "rolled back");
    conn_->Execute(u"DELETE FROM " + table_);
    conn_->BeginTrans();
    std::optional<Savepoint> stale(std::in_place, *conn_, "quay_same");
    Insert(1);
    if (commit) {
      conn_->CommitTrans();
    } else {
      conn_->RollbackTrans();
    }
    EXPECT_FALSE(stale->open());
    EXPECT_EQ(conn_->OpenSavepoints(), 0u);
    conn_->BeginTrans();
    conn_->Execute("SAVEPOINT quay_same");
    Insert(2);
    EXPECT_THROW(stale->Release(), DbError);
    stale.reset();
    conn_->CommitTrans();
    EXPECT_EQ(Numbers(), commit ? std::vector<int>({1, 2}) : std::vector<int>({2}));
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, SavepointTest, ::testing::Values(&SqliteKind(), &PostgresKind()),
                         BackendName);

}  // namespace
}  // namespace quay
