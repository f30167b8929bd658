// A read that breaks halfway through: every streaming cursor keeps failing with the engine's
// text, and never passes the break off as more rows or as the end of them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "shared/db/backend.h"
#include "shared/db/db_test_support.h"

namespace quay {
namespace {

using testing::BackendName;
using testing::DbFixture;
using testing::PostgresKind;
using testing::SqliteKind;

class CursorTest : public DbFixture {};

TEST_P(CursorTest, AReadThatFailedFailsAgainWithTheSameText) {
  const std::u16string t = Table(u"cursor_break");
  Create(t, u"n " + std::u16string(IsPostgres() ? u"bigint" : u"INTEGER"));
  for (int n = 1; n <= 5; ++n)
    conn_->Execute(u"INSERT INTO " + t + u" VALUES (" + FromUtf8(std::to_string(n)) + u")");
  // Row 3 overflows on both engines ("integer overflow", "bigint out of range").
  const std::u16string sql =
      u"SELECT n, abs(CASE WHEN n <> 3 THEN n ELSE -9223372036854775807 - 1 END) FROM " + t;

  // PostgreSQL streams through COPY outside a transaction and row by row inside one.
  for (const bool inTransaction : {false, true}) {
    SCOPED_TRACE(inTransaction ? "in a transaction" : "outside a transaction");
    if (inTransaction) conn_->BeginTrans();
    std::unique_ptr<Cursor> cursor = conn_->Query(ToUtf8(sql), false);
    std::vector<Value> row;
    int rows = 0;
    std::string first;
    try {
      while (cursor->Next(row)) ++rows;
      FAIL() << "the read ended without the engine's error after " << rows << " rows";
    } catch (const DbError& e) {
      first = e.what();
    }
    EXPECT_LE(rows, 2);
    EXPECT_FALSE(first.empty());
    for (int again = 0; again < 2; ++again) {
      try {
        const bool more = cursor->Next(row);
        ADD_FAILURE() << "asked again, the read answered " << (more ? "a row" : "the end");
      } catch (const DbError& e) {
        EXPECT_EQ(std::string(e.what()), first);
      }
    }
    cursor.reset();
    if (inTransaction) conn_->RollbackTrans();
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, CursorTest, ::testing::Values(&SqliteKind(), &PostgresKind()),
                         BackendName);

}  // namespace
}  // namespace quay
