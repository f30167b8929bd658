// Behaviour of Connection, Recordset and Field, run over both backends: a real SQLite file and
// the real PostgreSQL server.
#include "shared/db/recordset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "shared/db/connection.h"
#include "shared/db/connection_string.h"
#include "shared/db/db_error.h"
#include "shared/db/db_test_support.h"
#include "shared/db/ole_date.h"
#include "shared/db/timestamp.h"

namespace quay {
namespace {

using testing::BackendKind;
using testing::DbFixture;

// Drives connections, record sets and fields against live databases through tests that run once
// per backend, with each table's column types spelled by that backend's BackendKind. A typical
// test creates a table, writes through conn_ or through AddNew and Update, and then reads back,
// often through a second record set so that the database's answer is compared and not the rows
// held in memory. Lookup tests seek the same ids by FindKey and by filter text. Tests that expect
// a refusal inside a transaction accept it at a later call than Update, because queued statements
// may be answered late. The ConnectionTest cases at the end use no fixture and open their own
// Connection.
class RecordsetTest : public DbFixture {
 protected:
  // id (primary key), i, d, dt, s, c, b.
  std::u16string AllTypes() {
    const BackendKind& k = *GetParam();
    const std::u16string t = Table(u"t");
    // No column but id carries a constraint, so a test may insert an id alone and leave the other
    // six columns NULL. A second row with the same id is refused, which the duplicate key tests
    // rely on.
    Create(t, u"id " + std::u16string(k.intType) + u" PRIMARY KEY, i " + k.intType + u", d " +
                  k.doubleType + u", dt " + k.dateType + u", s " + k.varcharType + u", c " +
                  k.charType + u", b " + k.blobType);
    return t;
  }

  // Counts by fetching the rows of a new static record set, since a forward-only one would answer
  // -1. The query runs on conn_, so it sees what the current transaction has written so far, and
  // the set is gone before the caller goes on.
  int64_t CountRows(const std::u16string& sql) {
    Recordset rs;
    rs.Open(sql, *conn_, Recordset::CursorType::Static);
    return rs.RecordCount();
  }

  // Builds an OLE date: days since 1899-12-30, with the time of day as a fraction. Date(2004, 3,
  // 5) gives 38051.0 and the same day at 12:00 gives 38051.5.
  static double Date(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    DateParts p;
    p.year = y, p.month = mo, p.day = d, p.hour = h, p.minute = mi, p.second = s;
    return OleDateFromParts(p);
  }
};

// Drops trailing blanks so that a value from a blank-padded char column compares equal to the text
// that was sent: "x" may come back as "x" followed by blanks. Callers rule out NULL before they
// ask for the text.
std::u16string Trimmed(const Value& v) {
  std::u16string s = v.AsText();
  while (!s.empty() && s.back() == u' ') s.pop_back();
  return s;
}

// Writes every row through one static record set, then reads the table twice, once streamed and
// once from memory, so that both read paths must give back the same values.
TEST_P(RecordsetTest, EveryTypeRoundTripsIncludingNullsAndNonLatinText) {
  const std::u16string t = AllTypes();
  struct Row {
    Value i, d, dt, s, c, b;
  };
  // The rows hold the edges of each type. The smallest int is written as a subtraction because
  // 2147483648 does not fit an int before the minus applies. 1899-12-30 is day 0, and 1850-01-01
  // 06:00 lies before it, so its OLE date is -18260.25, where the fraction still counts forward
  // from midnight. Empty text and an empty blob must stay distinct from the NULLs of the second
  // row.
  const std::vector<Row> rows = {
      {Value::Int(-2147483647 - 1), Value::Double(0.1), Value::Date(Date(2004, 3, 5, 13, 5, 9)),
       Value::Text(u"Grüße, 東京 🚢"), Value::Text(u"Ωab"), Value::Blob({0, 1, 0xFF, 0})},
      {Value(), Value(), Value(), Value(), Value(), Value()},
      {Value::Int(2147483647), Value::Double(-1e300), Value::Date(Date(1899, 12, 30)),
       Value::Text(u""), Value::Text(u"x"), Value::Blob({})},
      {Value::Int(0), Value::Double(1.5), Value::Date(Date(1850, 1, 1, 6, 0, 0)),
       Value::Text(u"O'Hara \"q\""), Value::Text(u"12345"), Value::Blob({7})},
  };
  {
    Recordset rs;
    // The table is still empty, so this query serves to describe the columns that AddNew fills.
    rs.Open(u"SELECT id,i,d,dt,s,c,b FROM " + t, *conn_, Recordset::CursorType::Static);
    for (size_t n = 0; n < rows.size(); ++n) {
      rs.AddNew();
      rs.Fields().Item(u"id").SetValue(Value::Int(static_cast<int32_t>(n)));
      rs.Fields().Item(u"i").SetValue(rows[n].i);
      rs.Fields().Item(u"d").SetValue(rows[n].d);
      rs.Fields().Item(u"DT").SetValue(rows[n].dt);  // names ignore case, as ADO's do
      rs.Fields().Item(u"s").SetValue(rows[n].s);
      rs.Fields().Item(u"c").SetValue(rows[n].c);
      // A NULL blob is left unassigned, and the column, having no default, becomes NULL. An empty
      // blob is still appended: a chunk of zero bytes has to count as an assignment, or the third
      // row would read back as NULL.
      if (!rows[n].b.IsNull()) rs.Fields().Item(u"b").AppendChunk(rows[n].b.AsBytes());
      rs.Update();
    }
  }
  for (Recordset::CursorType cursor :
       {Recordset::CursorType::ForwardOnly, Recordset::CursorType::Static}) {
    SCOPED_TRACE(static_cast<int>(cursor));
    Recordset rs;
    rs.Open(u"SELECT id,i,d,dt,s,c,b FROM " + t + u" ORDER BY id", *conn_, cursor);
    for (const Row& want : rows) {
      ASSERT_FALSE(rs.IsEOF());
      FieldList f = rs.Fields();
      EXPECT_EQ(f.Item(u"i").Value(), want.i);
      EXPECT_EQ(f.Item(u"d").Value(), want.d);
      EXPECT_EQ(f.Item(u"dt").Value(), want.dt) << ToUtf8(f.Item(u"dt").Value().ToText());
      EXPECT_EQ(f.Item(u"s").Value(), want.s);
      if (want.c.IsNull()) {
        EXPECT_TRUE(f.Item(u"c").Value().IsNull());
      } else {
        // The padding a char column may add is removed from the value read, while the expected
        // text is compared as written.
        EXPECT_EQ(Trimmed(f.Item(u"c").Value()), want.c.AsText());
      }
      // The size is 0 for a NULL and for an empty blob alike, and GetChunk(0) gives no bytes for
      // either. The IsNull comparison below is what tells the two apart.
      const int32_t size = f.Item(u"b").ActualSize();
      const Value::Bytes bytes = want.b.IsNull() ? Value::Bytes{} : want.b.AsBytes();
      EXPECT_EQ(size, static_cast<int32_t>(bytes.size()));
      EXPECT_EQ(f.Item(u"b").GetChunk(size), bytes);
      EXPECT_EQ(f.Item(u"b").Value().IsNull(), want.b.IsNull());
      rs.MoveNext();
    }
    EXPECT_TRUE(rs.IsEOF());
    // Moving past the end is an error and not a silent no-op, so a loop has to test IsEOF before
    // each MoveNext.
    EXPECT_THROW(rs.MoveNext(), DbError);
  }
}

TEST_P(RecordsetTest, DatesReadFromTheEnginesOwnForms) {
  const std::u16string t = Table(u"t");
  Create(t, u"k " + std::u16string(GetParam()->intType) + u", dt " + GetParam()->dateType);
  // The dates are written as SQL literals and not as bound values, so the reader meets a date
  // without a time as well as one with a time. The first must read as midnight, 38051.0, and the
  // second as half a day later, 38051.5.
  conn_->Execute(u"INSERT INTO " + t + u" VALUES (1, '2004-03-05')");
  conn_->Execute(u"INSERT INTO " + t + u" VALUES (2, '2004-03-05 12:00:00')");
  Recordset rs;
  rs.Open(u"SELECT dt FROM " + t + u" ORDER BY k", *conn_);
  EXPECT_EQ(rs.Fields().Item(u"dt").Value(), Value::Date(38051.0));
  rs.MoveNext();
  EXPECT_EQ(rs.Fields().Item(u"dt").Value(), Value::Date(38051.5));
}

TEST_P(RecordsetTest, ForwardOnlyStreamsInOrderAndRefusesStaticOperations) {
  const std::u16string t = Table(u"t");
  Create(t, u"k " + std::u16string(GetParam()->intType));
  conn_->BeginTrans();
  // All 300 inserts share one transaction, so there is one commit instead of 300.
  for (int k = 0; k < 300; ++k) conn_->Execute(u"INSERT INTO " + t + u" VALUES (" + DecimalText(k) + u")");
  conn_->CommitTrans();
  Recordset rs;
  rs.Open(u"SELECT k FROM " + t + u" ORDER BY k DESC", *conn_, Recordset::CursorType::ForwardOnly);
  EXPECT_EQ(rs.RecordCount(), -1);
  // Both refusals must leave the stream where it was: the loop below still expects the first row,
  // 299.
  EXPECT_THROW(rs.Filter(u"k=1"), DbError);
  EXPECT_THROW(rs.AddNew(), DbError);
  // Counts down with the rows, from 299 to 0. The decrement after the last row leaves -1, so the
  // final check proves that exactly 300 rows came, with none missing or repeated.
  int expected = 299;
  for (; !rs.IsEOF(); rs.MoveNext()) EXPECT_EQ(rs.Fields().Item(u"k").Value(), Value::Int(expected--));
  EXPECT_EQ(expected, -1);
  // Closing a half-read stream leaves the connection usable.
  rs.Close();
  // Closed at once, with nearly all rows unread. The count that follows runs on the same
  // connection and would suffer if the stream still held it.
  rs.Open(u"SELECT k FROM " + t, *conn_, Recordset::CursorType::ForwardOnly);
  rs.Close();
  EXPECT_EQ(CountRows(u"SELECT k FROM " + t), 300);
}

TEST_P(RecordsetTest, FiltersByKeyTermsWithQuotesAndDates) {
  const BackendKind& k = *GetParam();
  const std::u16string t = Table(u"t");
  Create(t, u"id " + std::u16string(k.intType) + u", name " + k.varcharType + u", made " +
                k.dateType + u", code " + k.charType);
  const std::u16string ins = u"INSERT INTO " + t + u" VALUES ";
  conn_->Execute(ins + u"(1, 'O''Hara', '2004-03-05 13:05:09', 'X')");
  conn_->Execute(ins + u"(2, 'plain', '2004-03-05 13:05:10', 'Y')");
  conn_->Execute(ins + u"(3, 'plain', '2004-03-05 13:05:09', 'X')");
  // A row of NULLs must not match any of the terms below, yet it counts once the filter is
  // removed, which makes the total 4.
  conn_->Execute(ins + u"(4, NULL, NULL, NULL)");
  Recordset rs;
  rs.Open(u"SELECT id,name,made,code FROM " + t, *conn_, Recordset::CursorType::Static);
  struct Case {
    const char16_t* filter;
    std::vector<int32_t> ids;
  };
  // Literals are converted to the column's type, so 2.0 and '3' find integer ids, while text keeps
  // its case and 'PLAIN' finds nothing. Terms joined by AND intersect: name='plain' gives 2 and 3,
  // the time 13:05:09 gives 1 and 3, and together they leave 3. Two different values for one
  // column leave no row.
  const Case cases[] = {
      {u"id=2", {2}},
      {u"id=2.0", {2}},
      {u"id='3'", {3}},
      {u"id=9", {}},
      {u"name='O''Hara'", {1}},
      {u"name='plain'", {2, 3}},
      {u"name='PLAIN'", {}},
      {u"made='20040305 13:05:09'", {1, 3}},
      {u"made='2004-03-05 13:05:10'", {2}},
      {u"made='20040305 13:05:11'", {}},
      {u"name='plain' AND made='20040305 13:05:09'", {3}},
      {u"made='20040305 13:05:09' and name = 'plain'", {3}},
      {u"code='X' AND id=1", {1}},
      {u"id=1 AND id=2", {}},
      {u"name='O''Hara' AND id=1 AND code='X'", {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.filter));
    rs.Filter(c.filter);
    EXPECT_EQ(rs.Filter(), c.filter);
    EXPECT_EQ(rs.RecordCount(), static_cast<int32_t>(c.ids.size()));
    std::vector<int32_t> got;
    // MoveFirst also runs when nothing passed the filter, as with id=9. It must then leave the set
    // at its end without throwing, and the loop collects nothing.
    for (rs.MoveFirst(); !rs.IsEOF(); rs.MoveNext()) got.push_back(rs.Fields().Item(u"id").Value().AsInt());
    EXPECT_EQ(got, c.ids);
  }
  rs.Filter(u"");
  EXPECT_EQ(rs.RecordCount(), 4);
  // In turn: an operator other than equality, OR, a quote that is never closed, an unknown column
  // and a missing value. Each must throw, because treating it as a filter without matches would
  // hide the mistake from the caller.
  for (const char16_t* bad : {u"id>2", u"id=1 OR id=2", u"name='open", u"nosuch=1", u"id="}) {
    EXPECT_THROW(rs.Filter(bad), DbError) << ToUtf8(bad);
  }
}

// A key lookup's terms, the filter text that seeks the same (nullptr: no literal stands for
// the value), and the ids both find.
struct Lookup {
  std::vector<KeyTerm> terms;
  const char16_t* filter;
  std::vector<int32_t> ids;
};

// Runs each lookup as FindKey and as Filter over the set's "id" column.
void ExpectLookups(Recordset& rs, const std::vector<Lookup>& lookups) {
  // Walks the rows now shown and leaves the cursor at the end. The ids are sorted because the
  // queries have no ORDER BY, so the expected lists do not depend on the order of the rows.
  auto ids = [&] {
    std::vector<int32_t> got;
    for (rs.MoveFirst(); !rs.IsEOF(); rs.MoveNext()) {
      got.push_back(rs.Fields().Item(u"id").Value().AsInt());
    }
    std::sort(got.begin(), got.end());
    return got;
  };
  for (const Lookup& c : lookups) {
    SCOPED_TRACE(c.filter ? ToUtf8(c.filter) : std::string("(no literal)"));
    // Each lookup starts from whatever the previous one left in place, a key or a filter, and must
    // replace it and not narrow it further. The returned count, RecordCount and the rows walked
    // have to agree.
    EXPECT_EQ(rs.FindKey(c.terms), static_cast<int32_t>(c.ids.size()));
    EXPECT_EQ(rs.RecordCount(), static_cast<int32_t>(c.ids.size()));
    EXPECT_EQ(rs.Filter(), u"");
    EXPECT_EQ(ids(), c.ids);
    if (c.filter) {
      rs.Filter(c.filter);
      EXPECT_EQ(ids(), c.ids);
    }
  }
}

TEST_P(RecordsetTest, FindKeyMatchesWhatTheKeyFilterMatches) {
  const BackendKind& k = *GetParam();
  const std::u16string t = Table(u"t");
  // No primary key: a changed row is found again by its values.
  Create(t, u"id " + std::u16string(k.intType) + u", name " + k.varcharType + u", made " +
                k.dateType + u", code " + k.charType + u", amount " + k.doubleType);
  const std::u16string ins = u"INSERT INTO " + t + u" VALUES ";
  conn_->Execute(ins + u"(1, 'O''Hara', '2004-03-05 13:05:09', 'X', 0.1)");
  conn_->Execute(ins + u"(2, 'plain', '2004-03-05 13:05:10', 'Y', 1.5)");
  // The fraction of .4 seconds separates the two ways of matching a time: a value precise to the
  // second finds this row together with row 1, while a value precise to the microsecond tells them
  // apart.
  conn_->Execute(ins + u"(3, 'plain', '2004-03-05 13:05:09.4', 'X', NULL)");
  conn_->Execute(ins + u"(4, NULL, NULL, NULL, NULL)");
  conn_->Execute(ins + u"(5, '42', '2004-03-06 00:00:00', 'Z', 42)");
  const double at9 = Date(2004, 3, 5, 13, 5, 9);
  const Value exactly94 = Value::Timestamp(*ParseTimestamp("2004-03-05 13:05:09.4"));
  // PostgreSQL's char type ignores trailing blanks when comparing, so 'X' followed by two blanks
  // finds the rows holding 'X'. In SQLite the blanks count and nothing matches.
  const std::vector<int32_t> blankPadded =
      IsPostgres() ? std::vector<int32_t>{1, 3} : std::vector<int32_t>{};
  // The transaction begins before the set is opened, so the inserts and changes further down may
  // be queued, and the lookups between them must still see their effect.
  conn_->BeginTrans();
  Recordset rs;
  rs.Open(u"SELECT id,name,made,code,amount FROM " + t, *conn_, Recordset::CursorType::Static);
  // The value's own type decides how it is compared. Adding 0.3 / 86400 to a date adds 0.3
  // seconds, which still falls in second 13:05:09 and finds rows 1 and 3. The decimal
  // 1.5000000000000001 would round to 1.5 as a double, yet it must not find the row holding 1.5,
  // so the decimal's digits cannot be dropped on the way.
  const std::vector<Lookup> lookups = {
      {{{u"id", Value::Int(2)}}, u"id=2", {2}},
      {{{u"id", Value::Double(2.0)}}, u"id=2.0", {2}},
      {{{u"id", Value::Int64(3)}}, u"id=3", {3}},
      {{{u"id", Value::Text(u"3")}}, u"id='3'", {3}},
      {{{u"id", Value::Text(u"x")}}, u"id='x'", {}},
      {{{u"id", Value::Int(9)}}, u"id=9", {}},
      {{{u"name", Value::Text(u"O'Hara")}}, u"name='O''Hara'", {1}},
      {{{u"name", Value::Text(u"plain")}}, u"name='plain'", {2, 3}},
      {{{u"name", Value::Text(u"PLAIN")}}, u"name='PLAIN'", {}},
      {{{u"name", Value::Int(42)}}, u"name=42", {5}},  // a text column compares the text
      {{{u"name", Value()}}, nullptr, {}},             // NULL matches nothing
      {{{u"name", Value::Blob({1})}}, nullptr, {}},
      // A date to the second, a timestamp or a time with a fraction to the microsecond.
      {{{u"made", Value::Date(at9)}}, u"made='20040305 13:05:09'", {1, 3}},
      {{{u"made", Value::Date(at9 + 0.3 / 86400)}}, u"made='20040305 13:05:09'", {1, 3}},
      {{{u"made", Value::Text(u"2004-03-05 13:05:10")}}, u"made='2004-03-05 13:05:10'", {2}},
      {{{u"made", exactly94}}, u"made='2004-03-05 13:05:09.400000'", {3}},
      {{{u"made", Value::Text(u"2004-03-05 13:05:09.000000")}},
       u"made='2004-03-05 13:05:09.000000'", {1}},
      {{{u"made", Value::Int(20040306)}}, u"made=20040306", {5}},
      {{{u"made", Value::Text(u"soon")}}, u"made='soon'", {}},
      {{{u"code", Value::Text(u"X")}}, u"code='X'", {1, 3}},
      {{{u"code", Value::Text(u"X  ")}}, u"code='X  '", blankPadded},
      {{{u"amount", Value::Double(0.1)}}, u"amount=0.1", {1}},
      {{{u"amount", Value::Decimal("0.10")}}, u"amount=0.10", {1}},
      {{{u"amount", Value::Int(42)}}, u"amount=42", {5}},
      {{{u"amount", Value::Decimal("1.5000000000000001")}}, u"amount=1.5000000000000001", {}},
      // Terms together, in any order and case; one column twice must agree with itself.
      {{{u"made", Value::Date(at9)}, {u"NAME", Value::Text(u"plain")}},
       u"made='20040305 13:05:09' AND NAME='plain'", {3}},
      {{{u"[name]", Value::Text(u"plain")}, {u"code", Value::Text(u"Y")}},
       u"[name]='plain' AND code='Y'", {2}},
      {{{u"id", Value::Int(1)}, {u"ID", Value::Text(u"1")}}, u"id=1 AND ID='1'", {1}},
      {{{u"id", Value::Int(1)}, {u"id", Value::Int(2)}}, u"id=1 AND id=2", {}},
      {{}, nullptr, {1, 2, 3, 4, 5}},
  };
  ExpectLookups(rs, lookups);
  // An unknown column is an error, unlike a known column whose value is not there, which returns
  // 0.
  EXPECT_THROW(rs.FindKey({{u"nosuch", Value::Int(1)}}), DbError);

  // Rows added and changed in this transaction, answered by the database or not yet, are
  // found by the next lookup; a changed row's old values no longer find it.
  rs.Filter(u"");
  rs.AddNew();
  rs.Fields().Item(u"id").SetValue(Value::Int(6));
  rs.Fields().Item(u"name").SetValue(Value::Text(u"new"));
  rs.Update();
  // FindKey leaves the cursor on the first match, and the SetValue that follows edits that row.
  // The check is an ASSERT because without a match there would be no current row to edit.
  ASSERT_EQ(rs.FindKey({{u"name", Value::Text(u"new")}}), 1);
  rs.Fields().Item(u"name").SetValue(Value::Text(u"renamed"));
  rs.Update();
  // Two rows are still named 'plain', so the id is needed to pick row 2. The name in the key then
  // changes under the index that has just found the row.
  ASSERT_EQ(rs.FindKey({{u"name", Value::Text(u"plain")}, {u"id", Value::Int(2)}}), 1);
  rs.Fields().Item(u"name").SetValue(Value::Text(u"renamed"));
  rs.Update();
  // Row 6 went from 'new' to 'renamed' and row 2 from 'plain' to 'renamed'. The old names must
  // therefore give no row for 'new' and row 3 alone for 'plain', which fails if an index keeps
  // entries for former values.
  const std::vector<Lookup> afterChanges = {
      {{{u"name", Value::Text(u"renamed")}}, u"name='renamed'", {2, 6}},
      {{{u"name", Value::Text(u"new")}}, u"name='new'", {}},
      {{{u"name", Value::Text(u"plain")}}, u"name='plain'", {3}},
      {{{u"id", Value::Int(6)}}, u"id=6", {6}},
  };
  ExpectLookups(rs, afterChanges);
  rs.Close();
  conn_->CommitTrans();
  // Counts in the database after the commit, which shows that the changes were stored and not
  // merely held by the set.
  EXPECT_EQ(CountRows(u"SELECT id FROM " + t + u" WHERE name='renamed'"), 2);
}

TEST_P(RecordsetTest, FindKeyMatchesTheExactValuesExactly) {
  const std::u16string t = Table(u"x");
  if (IsPostgres()) {
    Create(t, u"id integer, big bigint, dec numeric, flag boolean, ts timestamp");
  } else {
    // SQLite derives a column's affinity from its declared type. The word TEXT in the type gives
    // text affinity, so the digits stay as written. Plain DECIMAL would have numeric affinity and
    // could turn the long number into a double, losing digits.
    Create(t, u"id INTEGER, big BIGINT, dec DECIMAL TEXT, flag BOOLEAN, ts TIMESTAMP");
  }
  const std::u16string yes = IsPostgres() ? u"true" : u"1";
  const std::u16string no = IsPostgres() ? u"false" : u"0";
  const std::u16string ins = u"INSERT INTO " + t + u" VALUES ";
  // 9007199254740993 is 2^53 + 1, which a double cannot hold: it rounds to 9007199254740992, the
  // value of row 2. A comparison made through doubles would therefore mix up the two rows.
  conn_->Execute(ins + u"(1, 9007199254740993, '12345678901234567890.123456789', " + yes +
                 u", '2004-03-05 12:00:00.000001')");
  conn_->Execute(ins + u"(2, 9007199254740992, '1.10', " + no + u", '2004-03-05 12:00:00')");
  conn_->Execute(ins + u"(3, -9223372036854775808, '-9223372036854775808', NULL, NULL)");
  // Set before Open, so that the rows are read under this setting.
  conn_->SetExactValues(true);
  Recordset rs;
  rs.Open(u"SELECT id,big,dec,flag,ts FROM " + t, *conn_, Recordset::CursorType::Static);
  const auto stamp = [](const char* text) { return Value::Timestamp(*ParseTimestamp(text)); };
  // Decimals match by numeric value, so 1.1 and '1.100' both find 1.10, but a number one digit
  // short of row 1's finds nothing. A timestamp tells 12:00:00 from 12:00:00.000001, whereas a
  // date, or text without a fraction, matches the whole second and finds both rows.
  const std::vector<Lookup> exact = {
      {{{u"big", Value::Int64(9007199254740993)}}, u"big=9007199254740993", {1}},
      {{{u"big", Value::Decimal("9007199254740992.0")}}, u"big=9007199254740992.0", {2}},
      {{{u"big", Value::Double(9007199254740992.0)}}, u"big=9007199254740992", {2}},
      {{{u"big", Value::Int64(INT64_MIN)}}, u"big=-9223372036854775808", {3}},
      {{{u"dec", Value::Decimal("1.1")}}, u"dec=1.1", {2}},
      {{{u"dec", Value::Text(u"1.100")}}, u"dec='1.100'", {2}},
      {{{u"dec", Value::Decimal("12345678901234567890.1234567890")}},
       u"dec=12345678901234567890.1234567890", {1}},
      {{{u"dec", Value::Decimal("12345678901234567890.12345678")}},
       u"dec=12345678901234567890.12345678", {}},
      {{{u"dec", Value::Int64(INT64_MIN)}}, u"dec=-9223372036854775808", {3}},
      {{{u"flag", Value::Bool(true)}}, u"flag=1", {1}},
      {{{u"flag", Value::Bool(false)}}, u"flag=0", {2}},
      {{{u"flag", Value::Text(u"t")}}, u"flag='t'", {1}},
      {{{u"flag", Value::Int(2)}}, u"flag=2", {}},
      {{{u"flag", Value()}}, nullptr, {}},
      {{{u"ts", stamp("2004-03-05 12:00:00.000001")}}, u"ts='2004-03-05 12:00:00.000001'", {1}},
      {{{u"ts", stamp("2004-03-05 12:00:00")}}, u"ts='2004-03-05 12:00:00.000000'", {2}},
      {{{u"ts", Value::Date(Date(2004, 3, 5, 12))}}, u"ts='20040305 12:00:00'", {1, 2}},
      {{{u"ts", Value::Text(u"2004-03-05 12:00:00")}}, u"ts='2004-03-05 12:00:00'", {1, 2}},
  };
  ExpectLookups(rs, exact);
}

TEST_P(RecordsetTest, InsertedRowsJoinTheSetAndLaterFiltersFindThem) {
  const std::u16string t = AllTypes();
  Recordset rs;
  rs.Open(u"SELECT id,s,dt FROM " + t, *conn_, Recordset::CursorType::Static);
  rs.Filter(u"id=7");  // builds the index before the insert
  EXPECT_EQ(rs.RecordCount(), 0);
  rs.Filter(u"");
  rs.AddNew();
  rs.Fields().Item(u"id").SetValue(Value::Int(7));
  rs.Fields().Item(u"s").SetValue(Value::Text(u"first"));
  rs.Fields().Item(u"dt").SetValue(Value::Date(Date(2004, 3, 5, 13, 5, 9)));
  rs.Update();
  EXPECT_EQ(rs.RecordCount(), 1);
  // The index on id was built while the table was empty. The row is found now only if Update
  // entered it there.
  rs.Filter(u"id=7");
  ASSERT_EQ(rs.RecordCount(), 1);
  // A different set of columns needs its own index, first built here, after the insert.
  rs.Filter(u"id=7 AND dt='20040305 13:05:09'");
  ASSERT_EQ(rs.RecordCount(), 1);

  // The second row of the same key updates the first.
  rs.MoveFirst();
  rs.Fields().Item(u"s").SetValue(Value::Text(u"second"));
  rs.Update();
  // Clearing the filter first makes the next one a new lookup, so the value below is not just read
  // from a row that was already current.
  rs.Filter(u"");
  rs.Filter(u"id=7");
  ASSERT_EQ(rs.RecordCount(), 1);
  EXPECT_EQ(rs.Fields().Item(u"s").Value(), Value::Text(u"second"));

  // Asks the database itself, through a second record set, since the first one could show the new
  // text without having stored it.
  Recordset check;
  check.Open(u"SELECT s FROM " + t + u" WHERE id=7", *conn_);
  ASSERT_FALSE(check.IsEOF());
  EXPECT_EQ(check.Fields().Item(u"s").Value(), Value::Text(u"second"));
}

// With no primary key a row is identified by the values it was read with, and two equal rows fit
// that description equally well. One of them must change and the other must stay.
TEST_P(RecordsetTest, UpdateWithoutPrimaryKeyChangesExactlyOneOfTwoEqualRows) {
  const std::u16string t = Table(u"t");
  Create(t, u"k " + std::u16string(GetParam()->intType) + u", v " + GetParam()->varcharType +
                u", d " + GetParam()->doubleType + u", dt " + GetParam()->dateType);
  for (int n = 0; n < 2; ++n) {
    conn_->Execute(u"INSERT INTO " + t + u" VALUES (1, 'same', 0.1, '2004-03-05 13:05:09')");
  }
  conn_->Execute(u"INSERT INTO " + t + u" VALUES (2, NULL, NULL, NULL)");
  Recordset rs;
  rs.Open(u"SELECT k,v,d,dt FROM " + t, *conn_, Recordset::CursorType::Static);
  rs.Filter(u"k=1");
  ASSERT_EQ(rs.RecordCount(), 2);
  rs.MoveFirst();
  // The condition that finds the row has to match 0.1 and the date exactly as the database stores
  // them, or the update would find no row at all.
  rs.Fields().Item(u"v").SetValue(Value::Text(u"changed"));
  rs.Update();
  // A row with NULLs is found again too.
  rs.Filter(u"k=2");
  ASSERT_EQ(rs.RecordCount(), 1);
  // In SQL a comparison with NULL by = is never true, so the three NULL columns must be matched in
  // another way for this row to be found.
  rs.Fields().Item(u"v").SetValue(Value::Text(u"was null"));
  rs.Update();
  rs.Close();
  EXPECT_EQ(CountRows(u"SELECT k FROM " + t + u" WHERE v='changed'"), 1);
  // Together with the count before it, this shows that one of the twins changed and one did not.
  // An update that reached both would give 2 and 0.
  EXPECT_EQ(CountRows(u"SELECT k FROM " + t + u" WHERE v='same'"), 1);
  EXPECT_EQ(CountRows(u"SELECT k FROM " + t + u" WHERE v='was null'"), 1);
}

TEST_P(RecordsetTest, UpdateFailsWhenTheRowNoLongerExistsAsRead) {
  const std::u16string keyed = AllTypes();
  const std::u16string plain = Table(u"plain");
  Create(plain, u"k " + std::u16string(GetParam()->intType) + u", v " + GetParam()->varcharType);
  conn_->Execute(u"INSERT INTO " + keyed + u" (id, s) VALUES (1, 'a')");
  conn_->Execute(u"INSERT INTO " + plain + u" VALUES (1, 'a')");

  struct Case {
    std::u16string table, change;
  };
  // The keyed row is deleted, because a change to another column would still leave it findable by
  // its key. The row without a key only needs a different value to stop matching what was read.
  const Case cases[] = {
      {keyed, u"DELETE FROM " + keyed},                  // keyed: found by its key
      {plain, u"UPDATE " + plain + u" SET v = 'b'"},     // plain: found by its values
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.table));
    Recordset rs;
    rs.Open(u"SELECT " + std::u16string(c.table == keyed ? u"id,s" : u"k,v") + u" FROM " + c.table,
            *conn_, Recordset::CursorType::Static);
    ASSERT_EQ(rs.RecordCount(), 1);
    // Runs after the static set has fetched its rows, so the set goes on showing the old row and
    // learns of the change only when it writes.
    conn_->Execute(c.change);
    rs.MoveFirst();
    // Addressed by position because the second column is s in one table and v in the other.
    rs.Fields().Item(1).SetValue(Value::Text(u"mine"));
    try {
      // No transaction is open here, so the statement is not queued and the failure must come from
      // this call.
      rs.Update();
      ADD_FAILURE() << "Update succeeded";
    } catch (const DbError& e) {
      EXPECT_EQ(e.code(), DbError::kRowChanged);
      EXPECT_NE(e.Report().find(u"Row cannot be located for updating"), std::u16string::npos);
    }
  }
  // The other writer's value survives: the failed update has not overwritten 'b' with 'mine'.
  EXPECT_EQ(CountRows(u"SELECT k FROM " + plain + u" WHERE v='b'"), 1);
}

TEST_P(RecordsetTest, ErrorMidTransactionThenRollbackKeepsNothing) {
  const std::u16string t = AllTypes();
  conn_->BeginTrans();
  Recordset rs;
  rs.Open(u"SELECT id,s FROM " + t, *conn_, Recordset::CursorType::Static);
  rs.AddNew();
  rs.Fields().Item(u"id").SetValue(Value::Int(1));
  rs.Update();
  rs.AddNew();
  rs.Fields().Item(u"id").SetValue(Value::Int(1));  // duplicate key
  // Inside a transaction an insert may be answered later: the refusal comes at its Update
  // or at the next call that waits for the answers, here Close.
  try {
    rs.Update();
    rs.Close();
    FAIL() << "duplicate key accepted";
  } catch (const DbError& e) {
    // The report is a whole line: it starts with "error:" and ends with a newline, while the bare
    // text ends without one.
    EXPECT_EQ(e.Report().substr(0, 6), u"error:");
    EXPECT_EQ(e.Report().back(), u'\n');
    EXPECT_NE(e.text().back(), u'\n');
  }
  // The error may have come from Update, which leaves the set open, or from Close itself, so the
  // state is checked before closing.
  if (rs.IsOpen()) rs.Close();
  conn_->RollbackTrans();
  // The first insert was valid, but it belonged to the same transaction and goes with it.
  EXPECT_EQ(CountRows(u"SELECT id FROM " + t), 0);

  // Nothing afterwards is lost to the failed transaction.
  conn_->BeginTrans();
  conn_->Execute(u"INSERT INTO " + t + u" (id) VALUES (2)");
  conn_->CommitTrans();
  EXPECT_EQ(CountRows(u"SELECT id FROM " + t), 1);
}

// Inside a transaction inserts and changes may be answered in batches: what the set shows
// and what the database reports must not depend on that.
TEST_P(RecordsetTest, InsideATransactionDefaultsShowAndAVanishedRowStillFails) {
  const std::u16string t = Table(u"dflt");
  Create(t, u"k " + std::u16string(GetParam()->intType) + u" PRIMARY KEY, v " +
                GetParam()->varcharType + u" DEFAULT 'given by the table'");
  conn_->BeginTrans();
  Recordset rs;
  rs.Open(u"SELECT k,v FROM " + t, *conn_, Recordset::CursorType::Static);
  for (int32_t k = 1; k <= 3; ++k) {
    rs.AddNew();
    rs.Fields().Item(u"k").SetValue(Value::Int(k));
    rs.Update();
    // Reading v makes the set wait for the queued insert, since the default is known to the
    // database alone until it answers. Without that wait the field would not show the table's
    // text.
    EXPECT_EQ(rs.Fields().Item(u"v").Value(), Value::Text(u"given by the table"));
  }
  rs.Filter(u"v='given by the table'");
  EXPECT_EQ(rs.RecordCount(), 3);
  rs.Filter(u"k=2");
  ASSERT_EQ(rs.RecordCount(), 1);
  rs.Fields().Item(u"v").SetValue(Value::Text(u"mine"));
  rs.Update();
  rs.Filter(u"v='mine'");
  EXPECT_EQ(rs.RecordCount(), 1);

  // Deletes the row behind the set's back, on the same connection. The set still holds its copy,
  // which is why the filter below finds one row and the edit can begin.
  conn_->Execute(u"DELETE FROM " + t + u" WHERE k=3");
  rs.Filter(u"k=3");
  ASSERT_EQ(rs.RecordCount(), 1);
  rs.Fields().Item(u"v").SetValue(Value::Text(u"gone"));
  try {
    rs.Update();  // the report may come here or at the next call that waits for answers
    rs.Close();
    ADD_FAILURE() << "a change of a deleted row succeeded";
  } catch (const DbError& e) {
    EXPECT_EQ(e.code(), DbError::kRowChanged);
  }
  // Either call in the try block may have thrown, so the set may still be open. It is closed
  // before the rollback.
  if (rs.IsOpen()) rs.Close();
  conn_->RollbackTrans();
  EXPECT_EQ(CountRows(u"SELECT k FROM " + t), 0);
}

TEST_P(RecordsetTest, ARefusedRowFailsTheTransactionAndTheConnectionGoesOn) {
  const std::u16string t = AllTypes();
  conn_->BeginTrans();
  Recordset rs;
  rs.Open(u"SELECT id FROM " + t, *conn_, Recordset::CursorType::Static);
  try {
    // The third id repeats the first. Whether the row with id 3 is still sent depends on when the
    // refusal arrives, so the test does not rely on it.
    for (int32_t id : {1, 2, 1, 3}) {
      rs.AddNew();
      rs.Fields().Item(u"id").SetValue(Value::Int(id));
      rs.Update();
    }
    conn_->CommitTrans();  // the refusal may wait until here
    ADD_FAILURE() << "duplicate key accepted";
  } catch (const DbError& e) {
    EXPECT_EQ(e.Report().substr(0, 6), u"error:");
  }
  // The error may come before the commit or from it, and a failed commit may already have ended
  // the transaction. A rollback is asked for only if one is still open.
  if (conn_->InTransaction()) conn_->RollbackTrans();
  rs.Close();
  EXPECT_EQ(CountRows(u"SELECT id FROM " + t), 0);

  conn_->BeginTrans();
  // The id is new and the table is empty again, so a failure here could only come from state left
  // behind by the refused transaction.
  conn_->Execute(u"INSERT INTO " + t + u" (id) VALUES (7)");
  conn_->CommitTrans();
  EXPECT_EQ(CountRows(u"SELECT id FROM " + t), 1);
}

TEST_P(RecordsetTest, ACommitAfterAFailedStatementIsNotReportedAsSuccess) {
  const std::u16string t = AllTypes();
  conn_->BeginTrans();
  conn_->Execute(u"INSERT INTO " + t + u" (id) VALUES (1)");
  // The duplicate goes through Execute, which reports it at once, so the transaction is known to
  // hold a failed statement before the commit is tried.
  EXPECT_THROW(conn_->Execute(u"INSERT INTO " + t + u" (id) VALUES (1)"), DbError);
  if (IsPostgres()) {
    // PostgreSQL ends such a transaction in ROLLBACK even when asked to commit.
    EXPECT_THROW(conn_->CommitTrans(), DbError);
    EXPECT_EQ(CountRows(u"SELECT id FROM " + t), 0);
  } else {
    // SQLite keeps the statements that succeeded.
    conn_->CommitTrans();
    EXPECT_EQ(CountRows(u"SELECT id FROM " + t), 1);
  }
  // Holds on both paths: a commit that throws on PostgreSQL has still ended the transaction, so
  // the caller has nothing left to roll back.
  EXPECT_FALSE(conn_->InTransaction());
}

TEST_P(RecordsetTest, ClosingTheConnectionRollsBackAnOpenTransaction) {
  const std::u16string t = AllTypes();
  conn_->BeginTrans();
  conn_->Execute(u"INSERT INTO " + t + u" (id) VALUES (1)");
  // Closed without a commit or a rollback. The connection opened next is a new one and sees only
  // what was committed.
  conn_->Close();
  conn_->Open(connect_);
  EXPECT_EQ(CountRows(u"SELECT id FROM " + t), 0);
}

TEST_P(RecordsetTest, ARecordSetOutlivingItsConnectionStaysUsable) {
  const std::u16string t = Table(u"t");
  Create(t, u"k " + std::u16string(GetParam()->intType));
  for (int k = 0; k < 3; ++k) conn_->Execute(u"INSERT INTO " + t + u" VALUES (" + DecimalText(k) + u")");
  // Held by pointer so that it can be destroyed at a chosen moment, before conn_ is opened again.
  auto rs = std::make_unique<Recordset>();
  rs->Open(u"SELECT k FROM " + t + u" ORDER BY k", *conn_);
  // The stream is on its first of three rows at this point. The set shares ownership of the
  // backend, so the remaining rows can still be fetched once the Connection has let go of it.
  conn_->Close();
  int n = 0;
  for (; !rs->IsEOF(); rs->MoveNext()) ++n;
  EXPECT_EQ(n, 3);
  rs.reset();
  conn_->Open(connect_);
}

TEST_P(RecordsetTest, ErrorsCarryTheDatabasesText) {
  Recordset rs;
  try {
    rs.Open(u"SELECT x FROM no_such_table_at_all", *conn_);
    FAIL();
  } catch (const DbError& e) {
    EXPECT_NE(ToUtf8(e.text()).find("no_such_table_at_all"), std::string::npos) << e.what();
  }
  const std::u16string t = AllTypes();
  // The same object is opened again after its first Open failed, so a failed Open must leave it
  // closed and reusable.
  rs.Open(u"SELECT id FROM " + t, *conn_);
  try {
    // The lookup of the name is what throws. No value has to be read for the mistake to show.
    rs.Fields().Item(u"missing");
    FAIL();
  } catch (const DbError& e) {
    EXPECT_EQ(e.code(), DbError::kItemNotFound);
    EXPECT_NE(e.text().find(u"missing"), std::u16string::npos);
  }
  // "SELECT  FROM t" (a table without fields) is the database's to judge: SQLite refuses it,
  // PostgreSQL answers rows without columns.
  Recordset empty;
  if (IsPostgres()) {
    empty.Open(u"SELECT  FROM " + t, *conn_, Recordset::CursorType::Static);
    EXPECT_EQ(empty.Fields().Count(), 0u);
  } else {
    EXPECT_THROW(empty.Open(u"SELECT  FROM " + t, *conn_, Recordset::CursorType::Static), DbError);
  }
}

// Imports run side by side, each in its own transaction that reads its table before writing
// to it. Both must get through; neither may be refused because the other holds a lock.
TEST_P(RecordsetTest, TransactionsThatReadThenWriteRunSideBySide) {
  const std::u16string t = Table(u"side");
  Create(t, std::u16string(u"id ") + GetParam()->intType + u", who " + GetParam()->intType);
  // Each thread has its own Connection, as a connection is not shared between threads here. The
  // error is handed back as text and not thrown, because an exception leaving a thread's function
  // would end the process.
  auto work = [&](int32_t who, std::string* failure) {
    try {
      Connection conn;
      conn.Open(connect_);
      for (int32_t round = 0; round < 20; ++round) {
        // The read, the pause and the insert all fall inside one transaction, so the two threads
        // are likely to have both read before either writes. That is the moment when a transaction
        // that upgrades from reading to writing could be refused.
        conn.BeginTrans();
        Recordset rs;
        rs.Open(u"SELECT id,who FROM " + t, conn, Recordset::CursorType::Static);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // let the other one read too
        rs.AddNew();
        rs.Fields().Item(u"id").SetValue(Value::Int(round));
        rs.Fields().Item(u"who").SetValue(Value::Int(who));
        rs.Update();
        rs.Close();
        conn.CommitTrans();
      }
    } catch (const DbError& e) {
      *failure = e.what();
    }
  };
  // Each thread writes to its own string, and both are read only after the joins, so no lock is
  // needed.
  std::string first, second;
  std::thread a(work, 1, &first), b(work, 2, &second);
  a.join();
  b.join();
  EXPECT_EQ(first, "");
  EXPECT_EQ(second, "");
  Recordset all;
  all.Open(u"SELECT id,who FROM " + t, *conn_, Recordset::CursorType::Static);
  // Two threads with 20 rounds of one insert each make 40 rows. A smaller count would mean that a
  // committed row was lost.
  EXPECT_EQ(all.RecordCount(), 40);
}

// A large text is not read back after it is written: the set holds it as the engines
// stored it, a lone surrogate as U+FFFD, and finds the row again by it.
TEST_P(RecordsetTest, ALargeTextIsHeldAsStoredWithoutReadingItBack) {
  const std::u16string t = Table(u"large");
  Create(t, u"id " + std::u16string(GetParam()->intType) + u", s TEXT");
  // 40001 UTF-16 units, about 80000 bytes, are well above kKeptAsGiven (16 * 1024 = 16384), so the
  // value takes the path that keeps it as given. The last unit is half of a surrogate pair and has
  // no UTF-8 form, hence the U+FFFD in the stored text.
  const std::u16string sent = std::u16string(40000, u'a') + u'\xDC00';
  const std::u16string stored = std::u16string(40000, u'a') + u'\xFFFD';
  conn_->BeginTrans();
  Recordset rs;
  rs.Open(u"SELECT id, s FROM " + t, *conn_, Recordset::CursorType::Static,
          Recordset::LockType::Optimistic);
  rs.AddNew();
  rs.Fields().Item(u"id").SetValue(Value::Int(1));
  rs.Fields().Item(u"s").SetValue(Value::Text(sent));
  rs.Update();
  // Compared with == inside EXPECT_TRUE, so a failure does not print two texts of 40000
  // characters.
  EXPECT_TRUE(rs.Fields().Item(u"s").Value() == Value::Text(stored));
  ASSERT_EQ(rs.FindKey({{u"s", Value::Text(stored)}}), 1);
  // Only the id is edited, but the condition that finds the row includes the large text. If the
  // set still held the lone surrogate, it would not match what the database stored and the change
  // would fail.
  rs.Fields().Item(u"id").SetValue(Value::Int(2));
  rs.Update();  // found again by every value as held (the table has no primary key)
  rs.Close();
  conn_->CommitTrans();
  Recordset check;
  check.Open(u"SELECT id, s FROM " + t, *conn_);
  ASSERT_FALSE(check.IsEOF());
  EXPECT_EQ(check.Fields().Item(u"id").Value(), Value::Int(2));
  EXPECT_TRUE(check.Fields().Item(u"s").Value() == Value::Text(stored));
}

// Passes pointers to the two kinds, which is why the tests dereference GetParam(). Each TEST_P
// above runs once for each kind.
INSTANTIATE_TEST_SUITE_P(Backends, RecordsetTest,
                         ::testing::Values(&testing::SqliteKind(), &testing::PostgresKind()),
                         testing::BackendName);

TEST(ConnectionTest, UnknownProviderIsNamed) {
  Connection c;
  try {
    c.Open(u"Provider=SQLOLEDB;Data Source=srv1;User Id=u1;Password=;");
    FAIL();
  } catch (const DbError& e) {
    EXPECT_EQ(e.code(), DbError::kProviderNotFound);
    EXPECT_NE(e.text().find(u"SQLOLEDB"), std::u16string::npos);
  }
  EXPECT_FALSE(c.IsOpen());
  // A failed Open leaves the connection closed, and starting a transaction on it throws a DbError.
  EXPECT_THROW(c.BeginTrans(), DbError);
}

TEST(ConnectionTest, ProviderIgnoresCaseAndAMissingSqliteFileIsNotCreated) {
  testing::TempDir dir;
  const std::string file = (dir.path() / "absent.db").string();
  Connection c;
  EXPECT_THROW(c.Open(u"provider=sqlite;Data Source=" + FromUtf8(file) + u";"), DbError);
  // SQLite by default creates a database file that does not exist. Opening must not do so, or a
  // mistyped path would quietly become an empty database.
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(ConnectionTest, PostgresWrongPasswordFailsWithoutEchoingIt) {
  const std::string pg = testing::PostgresConnectString();
  // Without a PostgreSQL connect string there is no server to refuse the password, so the test
  // ends here without checking anything.
  if (pg.empty()) return;
  ConnectionString cs = ConnectionString::Parse(FromUtf8(pg));
  // Only the password is replaced in the parsed string, so the other settings still reach the
  // server and the refusal is about the password.
  cs.password = u"wrong-secret-pw";
  Connection c;
  try {
    c.Open(cs.Build());
    FAIL();
  } catch (const DbError& e) {
    EXPECT_EQ(ToUtf8(e.text()).find("wrong-secret-pw"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace quay
