// Reading through ODBC, a block of rows at a time (psqlODBC) or a row at a time with texts as
// UTF-8 (MariaDB) or as UTF-16: values longer than a block's slot (a surrogate pair split at the
// slot's end among them), NULLs between them and more rows than one block holds arrive exactly
// as they were stored, through each of Debian's drivers. MariaDB's driver, asked for blocks,
// failed this: it hands over the rest of a long value from the wrong place.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "shared/db/connection.h"
#include "shared/text.h"
#include "testing/test_env.h"

namespace quay {
namespace {

struct Route {
  const char* name;
  // The column types: an integer key, a 64-bit integer, a long text, a binary value.
  const char16_t* types;
};

const Route kRoutes[] = {
    {"MariaDB", u"id INT PRIMARY KEY, n BIGINT, t LONGTEXT, b LONGBLOB"},
    {"PostgreSQL", u"id integer PRIMARY KEY, n bigint, t text, b bytea"},
    {"SQLite", u"id INTEGER PRIMARY KEY, n BIGINT, t TEXT, b BLOB"},
};

std::string ConnectString(const std::string& route, const std::string& sqliteFile) {
  if (route == "MariaDB") return testing::MariaDbConnectString();
  if (route == "PostgreSQL") return testing::PostgresOdbcConnectString();
  return testing::SqliteOdbcConnectString(sqliteFile);
}

// Lengths around a slot's room (255 UTF-16 units, 256 bytes) and far beyond it.
const size_t kTextLengths[] = {0, 1, 254, 255, 256, 257, 511, 4000, 70000};
const size_t kBytesLengths[] = {0, 1, 255, 256, 257, 100000};

struct Row {
  Value n, t, b;
};

Row RowNumber(int i) {
  Row row;
  row.n = i % 11 == 0 ? Value() : Value::Int64(i % 2 ? INT64_MAX - i : INT64_MIN + i);
  if (i % 7 == 0) {
    row.t = Value();
  } else {
    const size_t length = kTextLengths[static_cast<size_t>(i) % std::size(kTextLengths)];
    std::u16string text(length, static_cast<char16_t>(u'a' + i % 26));
    // A non-BMP letter whose two halves fall either side of the slot's end.
    if (length >= 256) text.replace(254, 2, u"\U0001F600");
    row.t = Value::Text(std::move(text));
  }
  if (i % 5 == 0) {
    row.b = Value();
  } else {
    const size_t length = kBytesLengths[static_cast<size_t>(i) % std::size(kBytesLengths)];
    Value::Bytes bytes(length);
    for (size_t k = 0; k < length; ++k) bytes[k] = static_cast<uint8_t>(k * 7 + i);
    row.b = Value::Blob(std::move(bytes));
  }
  return row;
}

// An integer as the driver hands it over: within 32 bits an int.
int64_t Number(const Value& v) { return v.type() == Value::Type::Int ? v.AsInt() : v.AsInt64(); }

bool SameNumber(const Value& want, const Value& got) {
  if (want.IsNull() || got.IsNull()) return want.IsNull() == got.IsNull();
  return Number(got) == want.AsInt64();
}

class OdbcCursorTest : public ::testing::TestWithParam<Route> {};

TEST_P(OdbcCursorTest, RowsArriveAsStoredWhateverTheValuesLength) {
  testing::TempDir dir;
  const std::string connect = ConnectString(GetParam().name, (dir / "odbc.db").string());
  if (connect.empty()) return;
  Connection c;
  c.Open(FromUtf8(connect));
  c.SetExactValues(true);
  const std::u16string table = FromUtf8(testing::TestTableName("oblk"));
  c.Execute(u"DROP TABLE IF EXISTS " + table);
  c.Execute(u"CREATE TABLE " + table + u" (" + GetParam().types + u")");
  constexpr int kRows = 2600;  // more than two blocks of the widest
  c.BeginTrans();
  const std::string insert = "INSERT INTO " + ToUtf8(table) + " VALUES (?, ?, ?, ?)";
  for (int i = 1; i <= kRows; ++i) {
    const Row row = RowNumber(i);
    c.Execute(insert, {Value::Int(i), row.n, row.t, row.b});
  }
  c.CommitTrans();

  std::unique_ptr<Cursor> cursor =
      c.Query("SELECT id, n, t, b FROM " + ToUtf8(table) + " ORDER BY id", false);
  std::vector<Value> got;
  int rows = 0;
  for (;;) {
    try {
      if (!cursor->Next(got)) break;
    } catch (const DbError& e) {
      FAIL() << "after " << rows << " rows: " << e.what();
    }
    ++rows;
    ASSERT_EQ(got.size(), 4u);
    ASSERT_EQ(Number(got[0]), rows);
    const Row want = RowNumber(rows);
    EXPECT_TRUE(SameNumber(want.n, got[1])) << "row " << rows << ": " << ToUtf8(got[1].ToText());
    if (want.t.IsNull()) {
      EXPECT_TRUE(got[2].IsNull()) << "row " << rows;
    } else {
      ASSERT_EQ(got[2].type(), Value::Type::Text) << "row " << rows;
      EXPECT_TRUE(got[2].AsText() == want.t.AsText())
          << "row " << rows << ": " << got[2].AsText().size() << " units for "
          << want.t.AsText().size();
    }
    if (want.b.IsNull()) {
      EXPECT_TRUE(got[3].IsNull()) << "row " << rows;
    } else {
      ASSERT_EQ(got[3].type(), Value::Type::Bytes) << "row " << rows;
      EXPECT_TRUE(got[3].AsBytes() == want.b.AsBytes())
          << "row " << rows << ": " << got[3].AsBytes().size() << " bytes for "
          << want.b.AsBytes().size();
    }
  }
  EXPECT_EQ(rows, kRows);
  cursor.reset();
  c.Execute(u"DROP TABLE IF EXISTS " + table);
}

INSTANTIATE_TEST_SUITE_P(Drivers, OdbcCursorTest, ::testing::ValuesIn(kRoutes),
                         [](const ::testing::TestParamInfo<Route>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace quay
