// The exact kinds of values (64-bit integers, decimals, booleans, timestamps) written and read
// back on both engines, through bound parameters and PostgreSQL's COPY, and matched by a
// static record set's filter; a connection that does not ask for them reads as before.
#include <gtest/gtest.h>

#include "shared/db/backend.h"
#include "shared/db/copy_text.h"
#include "shared/db/db_test_support.h"
#include "shared/db/ole_date.h"
#include "shared/db/recordset.h"
#include "shared/db/timestamp.h"

namespace quay {
namespace {

using testing::DbFixture;

// The parse result is dereferenced unchecked, so `text` must be a valid timestamp.
Value Stamp(const char* text) { return Value::Timestamp(*ParseTimestamp(text)); }

// Create makes the table, a test writes Rows() into it by one route or another, and ExpectRows
// reads it back and compares. A new column has to be added to Create, Row, Rows, the writing tests
// and the SELECT in ExpectRows.
class ExactValuesTest : public DbFixture {
 protected:
  // id, big (64-bit), dec (exact decimal), flag (boolean), ts (timestamp), tz (timestamptz on
  // PostgreSQL; SQLite has one kind of time). SQLite keeps a decimal exact only as text: the
  // column has TEXT affinity, and the word DECIMAL makes it compare as a number.
  std::u16string Create() {
    // This Create hides the base class's, so the calls below name DbFixture. The base version also
    // records the table for TearDown to drop.
    const std::u16string t = Table(u"x");
    if (IsPostgres()) {
      DbFixture::Create(t, u"id integer PRIMARY KEY, big bigint, dec numeric, flag boolean, "
                           u"ts timestamp, tz timestamptz");
    } else {
      DbFixture::Create(t, u"id INTEGER PRIMARY KEY, big BIGINT, dec DECIMAL TEXT, flag BOOLEAN, "
                           u"ts TIMESTAMP, tz DATETIME");
    }
    return t;
  }

  struct Row {
    Value big, dec, flag, ts, tz;
  };

  // The first two rows hold the limits of the 64-bit range, very long decimals of either sign and
  // timestamps at both ends of the years 1 to 9999. The third has a decimal with a trailing zero,
  // a leap day and a half second; the last is all NULL.
  static std::vector<Row> Rows() {
    return {
        {Value::Int64(INT64_MIN), Value::Decimal("-99999999999999999999999999999999999999"),
         Value::Bool(false), Stamp("0001-01-01 00:00:00.000001"),
         Stamp("0001-01-01 00:00:00")},
        {Value::Int64(INT64_MAX), Value::Decimal("0.00000000000000000000000000000000000001"),
         Value::Bool(true), Stamp("9999-12-31 23:59:59.999999"),
         Stamp("9999-12-31 23:59:59.999999")},
        {Value::Int64(0), Value::Decimal("1.10"), Value::Bool(true), Stamp("2024-02-29 12:00:00"),
         Stamp("2021-03-28 01:30:00.5")},
        {Value(), Value(), Value(), Value(), Value()},
    };
  }

  // Expects the rows stored with ids rising in the order of Rows(), and exact values switched on
  // for conn_ beforehand.
  void ExpectRows(const std::u16string& t) {
    const std::vector<Row> rows = Rows();
    for (Recordset::CursorType cursor :
         {Recordset::CursorType::ForwardOnly, Recordset::CursorType::Static}) {
      SCOPED_TRACE(static_cast<int>(cursor));
      Recordset rs;
      rs.Open(u"SELECT big,dec,flag,ts,tz FROM " + t + u" ORDER BY id", *conn_, cursor);
      for (const Row& want : rows) {
        // A missing row ends the whole helper here, before a field is read past the end. The
        // calling test would still go on, so nothing after the call may depend on its success.
        ASSERT_FALSE(rs.IsEOF());
        FieldList f = rs.Fields();
        auto same = [&](const char16_t* name, const Value& v) {
          // SQLite gives 0 and the numbers within 32 bits as int; the value is the same.
          const Value got = f.Item(name).Value();
          EXPECT_EQ(got.ToText(), v.ToText()) << ToUtf8(name);
          // Compared separately, so that the check does not rest on how ToText writes NULL.
          EXPECT_EQ(got.IsNull(), v.IsNull());
        };
        same(u"big", want.big);
        same(u"dec", want.dec);
        same(u"flag", want.flag);
        same(u"ts", want.ts);
        same(u"tz", want.tz);
        rs.MoveNext();
      }
      // Catches surplus rows, which the loop over the expected ones would not notice.
      EXPECT_TRUE(rs.IsEOF());
    }
  }
};

TEST_P(ExactValuesTest, BoundValuesComeBackExact) {
  const std::u16string t = Create();
  conn_->SetExactValues(true);
  {
    // The inner scope destroys this record set before ExpectRows opens its own on the same
    // connection.
    Recordset rs;
    rs.Open(u"SELECT id,big,dec,flag,ts,tz FROM " + t, *conn_, Recordset::CursorType::Static);
    int32_t id = 0;
    for (const Row& row : Rows()) {
      rs.AddNew();
      // Ids run from 0 in the order of Rows(), which ORDER BY id restores on reading.
      rs.Fields().Item(u"id").SetValue(Value::Int(id++));
      rs.Fields().Item(u"big").SetValue(row.big);
      rs.Fields().Item(u"dec").SetValue(row.dec);
      rs.Fields().Item(u"flag").SetValue(row.flag);
      rs.Fields().Item(u"ts").SetValue(row.ts);
      rs.Fields().Item(u"tz").SetValue(row.tz);
      rs.Update();
    }
  }
  ExpectRows(t);
}

TEST_P(ExactValuesTest, CopyLoadsThemExact) {
  if (!IsPostgres()) GTEST_SKIP() << "SQLite has no COPY";
  const std::u16string t = Create();
  conn_->SetExactValues(true);
  std::string lines;
  int32_t id = 0;
  for (const Row& row : Rows()) {
    AppendCopyValue(lines, Value::Int(id++));
    // The order must match the column list of the COPY statement below. A separator precedes each
    // of these values, since the id already stands first in the line.
    for (const Value* v : {&row.big, &row.dec, &row.flag, &row.ts, &row.tz}) {
      AppendCopySeparator(lines);
      AppendCopyValue(lines, *v);
    }
    EndCopyRow(lines);
  }
  Backend& b = conn_->backend();
  // PostgreSQL accepts no other statement on the connection between the start of a COPY and its
  // end, so CopyEnd must come before ExpectRows queries the table.
  b.CopyIn("COPY " + ToUtf8(t) + " (id,big,dec,flag,ts,tz) FROM STDIN");
  b.CopyData(lines.data(), lines.size());
  b.CopyEnd();
  ExpectRows(t);
}

// Stores one date twice, as a bound parameter in row 1 and through COPY in row 2, and expects the
// same text from both.
TEST_P(ExactValuesTest, ACopiedDateIsStoredAsABoundOne) {
  if (!IsPostgres()) GTEST_SKIP() << "SQLite has no COPY";
  const std::u16string t = Table(u"d");
  DbFixture::Create(t, u"id integer, d timestamp");
  DateParts end;
  end.year = 9999, end.month = 12, end.day = 31, end.hour = 23, end.minute = 59, end.second = 59;
  // So late a date is a hard case for a double: around day 2958465 neighbouring values lie about
  // 40 microseconds apart, so 23:59:59 is not held exactly and has to be rounded to come out
  // without a fraction.
  const Value date = Value::Date(OleDateFromParts(end));
  conn_->backend().Execute("INSERT INTO " + ToUtf8(t) + " VALUES (1, $1)", {date}, nullptr);
  std::string line = "2\t";
  AppendCopyValue(line, date);
  EndCopyRow(line);
  Backend& b = conn_->backend();
  b.CopyIn("COPY " + ToUtf8(t) + " (id, d) FROM STDIN");
  b.CopyData(line.data(), line.size());
  b.CopyEnd();
  Recordset rs;
  // The cast makes the server spell the stored value, so a stray fraction of a second would show
  // in the text.
  rs.Open(u"SELECT CAST(d AS text) AS d FROM " + t + u" ORDER BY id", *conn_);
  for (int i = 0; i < 2; ++i, rs.MoveNext()) {
    EXPECT_EQ(rs.Fields().Item(u"d").Value(), Value::Text(u"9999-12-31 23:59:59"));
  }
}

TEST_P(ExactValuesTest, ARowWithoutPrimaryKeyIsFoundAgainByItsExactValues) {
  // The table has no primary key, so an update has to find its row by the values read earlier.
  const std::u16string t = Table(u"n");
  DbFixture::Create(t, IsPostgres() ? u"n integer, at timestamp, dec numeric"
                                    : u"n INTEGER, at DATETIME, dec DECIMAL TEXT");
  conn_->Execute(u"INSERT INTO " + t + u" VALUES (1, '2004-03-05 12:00:00', '1.10')");
  // Row 2 is found again only if its half second survives the reading and the binding.
  conn_->Execute(u"INSERT INTO " + t + u" VALUES (2, '2004-03-05 12:00:00.5', '1.1')");
  conn_->SetExactValues(true);
  {
    Recordset rs;
    rs.Open(u"SELECT n, at, dec FROM " + t + u" ORDER BY n", *conn_, Recordset::CursorType::Static);
    for (int i = 0; i < 2; ++i, rs.MoveNext()) {
      // The numbers 1 and 2 become 10 and 11.
      rs.Fields().Item(u"n").SetValue(Value::Int(10 + i));
      rs.Update();
    }
  }
  // A fresh record set reads what the table holds, not what the updating one kept in memory.
  Recordset rs;
  rs.Open(u"SELECT n FROM " + t + u" ORDER BY n", *conn_);
  EXPECT_EQ(rs.Fields().Item(u"n").Value(), Value::Int(10));
  rs.MoveNext();
  EXPECT_EQ(rs.Fields().Item(u"n").Value(), Value::Int(11));
}

TEST_P(ExactValuesTest, WithoutAskingTheOldKindsComeBack) {
  // SetExactValues is not called in this test, so the connection reads with its default kinds.
  const std::u16string t = Create();
  conn_->Execute(u"INSERT INTO " + t + u" VALUES (1, 5, '1.5', " +
                 (IsPostgres() ? u"true" : u"1") + u", '2004-03-05 12:00:00', NULL)");
  Recordset rs;
  rs.Open(u"SELECT big,dec,flag,ts FROM " + t, *conn_);
  EXPECT_EQ(rs.Fields().Item(u"big").Value(), Value::Int(5));
  // PostgreSQL's numeric arrives as a double, while SQLite's column has TEXT affinity and gives
  // back the text it stored.
  if (IsPostgres()) {
    EXPECT_EQ(rs.Fields().Item(u"dec").Value(), Value::Double(1.5));
  } else {
    EXPECT_EQ(rs.Fields().Item(u"dec").Value(), Value::Text(u"1.5"));
  }
  EXPECT_EQ(rs.Fields().Item(u"flag").Value(), Value::Int(1));
  // Day 38051 counted from 1899-12-30 is 2004-03-05, and .5 is noon.
  EXPECT_EQ(rs.Fields().Item(u"ts").Value(), Value::Date(38051.5));
}

// The two rows differ by 1 in `big`, by the last digit in `dec` and by one microsecond in `ts`, so
// a comparison that loses precision finds both or the wrong one. As a double, 9007199254740993
// (2^53 + 1) becomes 9007199254740992, the value of row 2.
TEST_P(ExactValuesTest, TheFilterMatchesExactly) {
  const std::u16string t = Create();
  conn_->Execute(u"INSERT INTO " + t + u" (id,big,dec,flag,ts) VALUES "
                 u"(1, 9007199254740993, '12345678901234567890.123456789', " +
                 (IsPostgres() ? u"true" : u"1") + u", '2004-03-05 12:00:00.000001')");
  conn_->Execute(u"INSERT INTO " + t + u" (id,big,dec,flag,ts) VALUES "
                 u"(2, 9007199254740992, '12345678901234567890.12345678', " +
                 (IsPostgres() ? u"false" : u"0") + u", '2004-03-05 12:00:00')");
  // Must come before the record set opens, because the filter works on the values that it has
  // read.
  conn_->SetExactValues(true);
  Recordset rs;
  rs.Open(u"SELECT id,big,dec,flag,ts FROM " + t, *conn_, Recordset::CursorType::Static);
  const struct {
    const char16_t* filter;
    int32_t count;
  } cases[] = {
      {u"big=9007199254740993", 1},  // beyond a double's integers
      {u"big=9007199254740993.0", 1},
      {u"dec='12345678901234567890.123456789'", 1},
      {u"dec='12345678901234567890.1234567890'", 1},
      {u"dec='12345678901234567890.12345678'", 1},
      {u"dec='12345678901234567890.1234567'", 0},
      {u"flag=1", 1},
      {u"flag=0 AND id=2", 1},
      // A fraction compares to the microsecond, the key filter of a date to the second.
      {u"ts='2004-03-05 12:00:00.000001'", 1},
      {u"ts='2004-03-05 12:00:00.000000'", 1},
      {u"ts='20040305 12:00:00'", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.filter));
    // Each filter replaces the one before, so the cases do not depend on their order.
    rs.Filter(c.filter);
    EXPECT_EQ(rs.RecordCount(), c.count);
  }
}

// Create treats any backend other than PostgreSQL as SQLite, so a further kind needs its own
// column list there before it is added here.
INSTANTIATE_TEST_SUITE_P(Engines, ExactValuesTest,
                         ::testing::Values(&testing::SqliteKind(), &testing::PostgresKind()),
                         testing::BackendName);

}  // namespace
}  // namespace quay
