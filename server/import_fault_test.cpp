// The import against a database that fails: for every database call it makes, an import in
// which exactly that call fails (the engine's own error, the session left as the engine
// leaves it) must either store the whole file as a clean import does, or store nothing of it
// (no row in any table, no ledger row) and report the database's text. The loop runs until an
// import passes without reaching the failure point. On a real SQLite file and the PostgreSQL
// server of the test run, through a provider that wraps the real one (FaultyProvider).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "server/import.h"
#include "server/table_sink.h"
#include "server/test_site.h"
#include "shared/db/db_test_support.h"
#include "shared/db/ole_date.h"
#include "shared/db/recordset.h"
#include "shared/schema_file.h"
#include "shared/utf16_file.h"
#include "testing/faulty_backend.h"

namespace quay {
namespace {

using testing::BackendName;
using testing::DataFileBuilder;
using testing::DbFixture;
using testing::FaultyProvider;
using testing::PostgresKind;
using testing::SqliteKind;

constexpr double kNoon = 38051.5;  // 2004-03-05 12:00:00

void Sale(DataFileBuilder& d, int32_t id, const std::u16string& shop, double amount) {
  d.Row().Int(id).Char(shop, 5).Double(amount).Date(kNoon);
}

// The sales section of one case; a stock section (insert) always comes first.
struct Case {
  const char* name;
  const char16_t* operation;
  bool primaryKey;  // on (id, shop): update_insert goes through the engine's upsert
  bool setBased;
  SinkPath path;    // how the sales section goes in a clean import
  // Fail the sales section's first set statement too, so that every later failure point
  // falls into its replay row by row.
  bool replay = false;
};

struct Outcome {
  int result = 0;
  std::u16string error;
  std::vector<std::string> rows;  // both tables
  int ledgerRows = 0;
  ImportResult stored;
  int64_t calls = 0;  // failure points passed
  std::vector<std::string> trace;
  std::vector<int64_t> reads;  // row reads per call (FaultCounter::reads)
  int64_t failed = 0;          // points that failed
};

class ImportFaultTest : public DbFixture {
 protected:
  void SetUp() override {
    DbFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    sales_ = Table(u"sales");
    stock_ = Table(u"stock");
    node_ = Table(u"node");
    tables_ = {sales_, stock_};  // dropped at the end
  }

  void TearDown() override {
    ClearLedger();
    DbFixture::TearDown();
  }

  void ClearLedger() {
    if (!conn_) return;
    try {
      conn_->Execute(u"DELETE FROM quay_import_ledger WHERE node = '" + node_ + u"'");
    } catch (const DbError&) {
      // No ledger yet.
    }
  }

  // Both tables as the case starts: two stored sales, no stock. One transaction: the loop
  // makes them afresh for every import.
  void Fresh(const Case& c) {
    conn_->BeginTrans();
    conn_->Execute(u"DROP TABLE IF EXISTS " + sales_);
    conn_->Execute(u"DROP TABLE IF EXISTS " + stock_);
    conn_->Execute(u"CREATE TABLE " + sales_ + u" (id " + GetParam()->intType + u", shop " +
                   GetParam()->charType + u", amount " + GetParam()->doubleType + u", at " +
                   GetParam()->dateType + (c.primaryKey ? u", PRIMARY KEY (id, shop))" : u")"));
    conn_->Execute(u"CREATE TABLE " + stock_ + u" (item " + GetParam()->varcharType + u")");
    conn_->Execute(u"INSERT INTO " + sales_ + u" VALUES (1,'A1',1.0,'2004-01-01 00:00:00')");
    conn_->Execute(u"INSERT INTO " + sales_ + u" VALUES (2,'B2',2.0,'2004-01-01 00:00:00')");
    conn_->CommitTrans();
    ClearLedger();
  }

  SchemaSet Schema(const Case& c) {
    const std::u16string op = c.operation;
    const std::u16string text =
        u"table=" + stock_ + u",insert:" + stock_ + u",insert\r\n"
        u"field=item,varchar,50,,:item,varchar,50,,\r\n"
        u"table=" + sales_ + u"," + op + u":" + sales_ + u"," + op + u"\r\n"
        u"field=id,int,4,key,:id,int,4,key,\r\n"
        u"field=shop,char,5,key,:shop,char,5,key,\r\n"
        u"field=amount,double,8,,:amount,double,8,,\r\n"
        u"field=at,date,8,,:at,date,8,,\r\n";
    const std::filesystem::path path = scratch_.path() / "faults.shm";
    testing::WriteFile(path, testing::Utf16FileBytes(text));
    SchemaSet schema;
    std::u16string error;
    EXPECT_EQ(LoadSchema(FromUtf8(path.string()), SchemaSide::Target, schema, error), 0)
        << ToUtf8(error);
    return schema;
  }

  // Stock first; then for update_insert stored keys changed and new keys, each key once (a
  // key named twice is replayed row by row, and the set statements would not be met), for
  // insert three new keys.
  std::filesystem::path Data(const Case& c) {
    DataFileBuilder d;
    d.Section(stock_);
    d.Row().Varchar(u"rope");
    d.Row().Varchar(u"tar");
    d.Section(sales_);
    if (std::u16string(c.operation) == u"insert") {
      Sale(d, 5, u"E5", 50.0);
      Sale(d, 6, u"F6", 60.0);
      Sale(d, 7, u"G7", 70.0);
    } else {
      Sale(d, 1, u"A1", 10.0);
      Sale(d, 5, u"E5", 50.0);
      Sale(d, 2, u"B2", 20.0);
      Sale(d, 6, u"F6", 60.0);
    }
    const std::filesystem::path path = scratch_.path() / "faults.dat";
    d.WriteTo(path);
    return path;
  }

  std::vector<std::string> Dump() {
    std::vector<std::string> rows;
    for (const std::u16string& table : {sales_, stock_}) {
      Recordset records;
      records.Open(u"SELECT * FROM " + table, *conn_);
      for (; !records.IsEOF(); records.MoveNext()) {
        std::string row = ToUtf8(table);
        for (size_t i = 0; i < records.Fields().Count(); ++i) {
          const Value v = records.Fields().Item(i).Value();
          std::string text = v.type() == Value::Type::Date ? FormatIsoDate(v.AsDouble(), true)
                                                           : ToUtf8(v.ToText());
          while (!text.empty() && text.back() == ' ') text.pop_back();
          row += "|" + text;
        }
        rows.push_back(row);
      }
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  int LedgerRows() {
    try {
      Recordset records;
      records.Open(u"SELECT node FROM quay_import_ledger WHERE node = '" + node_ + u"'", *conn_);
      int n = 0;
      for (; !records.IsEOF(); records.MoveNext()) ++n;
      return n;
    } catch (const DbError&) {
      return 0;  // no ledger table: nothing was ever recorded
    }
  }

  // One import of the case's file with the calls numbered in `failAt`, and the row reads in
  // `readsAt`, failing.
  Outcome Run(const Case& c, std::vector<int64_t> failAt,
              std::vector<testing::ReadPoint> readsAt = {}) {
    const testing::FaultProfile profile = Profile();
    Fresh(c);
    const SchemaSet schema = Schema(c);
    UniqueFile file = OpenFile(FromUtf8(Data(c).string()), "rbe");
    Outcome out;
    const ImportOrigin origin{node_, u"ann", false};
    ImportOptions options;
    options.setBased = c.setBased;
    {
      FaultyProvider faults(FromUtf8(GetParam()->name), profile);
      faults.counter().Arm(std::move(failAt), std::move(readsAt));
      out.result = Import::ImportRows(schema, file.get(), connect_, out.error, &origin, options,
                                      &out.stored);
      out.calls = faults.counter().calls();
      out.trace = faults.counter().trace();
      out.reads = faults.counter().reads();
      out.failed = faults.counter().failed();
    }
    out.rows = Dump();
    out.ledgerRows = LedgerRows();
    return out;
  }

  // The 1-based call that opens the sales section's set statements: the one after its
  // savepoint (the last one taken).
  static int64_t FirstSetCall(const Outcome& clean) {
    int64_t found = 0;
    for (size_t i = 0; i < clean.trace.size(); ++i) {
      if (clean.trace[i] == "Execute: SAVEPOINT quay_table") found = static_cast<int64_t>(i) + 2;
    }
    return found;
  }

  // An import that met a failure stored the whole file as the clean import did, or nothing of
  // it with the database's text.
  static void ExpectAllOrNothing(const Outcome& o, const Outcome& clean,
                                 const std::vector<std::string>& before,
                                 const std::u16string& refusal) {
    if (o.result == 0) {
      // The failure was taken back (the section replayed): the whole file is stored.
      EXPECT_EQ(o.error, clean.error);
      EXPECT_EQ(o.rows, clean.rows);
      EXPECT_EQ(o.ledgerRows, 1);
    } else {
      EXPECT_EQ(ToUtf8(o.error), ToUtf8(refusal));
      EXPECT_EQ(o.rows, before);
      EXPECT_EQ(o.ledgerRows, 0);
    }
  }

  void Loop(const Case& c) {
    SCOPED_TRACE(c.name);
    const Outcome clean = Run(c, {});
    ASSERT_EQ(clean.result, 0) << ToUtf8(clean.error);
    ASSERT_EQ(clean.stored.tables.size(), 2u);
    EXPECT_EQ(static_cast<int>(clean.stored.tables[1].path), static_cast<int>(c.path));
    ASSERT_EQ(clean.ledgerRows, 1);
    Fresh(c);
    const std::vector<std::string> before = Dump();
    ASSERT_NE(clean.rows, before);

    std::vector<int64_t> first;
    int64_t calls = clean.calls;
    if (c.replay) {
      const int64_t set = FirstSetCall(clean);
      ASSERT_GT(set, 0) << "the sales section took no set statements";
      first.push_back(set);
      const Outcome replayed = Run(c, first);
      ASSERT_EQ(replayed.result, 0) << ToUtf8(replayed.error);
      ASSERT_EQ(replayed.stored.tables.size(), 2u);
      EXPECT_EQ(static_cast<int>(replayed.stored.tables[1].path),
                static_cast<int>(SinkPath::Replayed));
      EXPECT_EQ(replayed.rows, clean.rows);
      calls = replayed.calls;
    }
    const std::u16string refusal = u"error:" + Profile().text + u"\n";
    const int64_t start = first.empty() ? 1 : first[0] + 1;
    int64_t n = start;
    for (;; ++n) {
      ASSERT_LE(n, calls + 2) << "the failure points do not end";
      std::vector<int64_t> at = first;
      at.push_back(n);
      const Outcome o = Run(c, at);
      const std::string where =
          o.calls >= n ? o.trace[static_cast<size_t>(n - 1)] : std::string("not reached");
      SCOPED_TRACE("failing call " + std::to_string(n) + " (" + where + ")");
      if (o.calls < n) {
        // Not reached: a clean import (after the replay, when one was forced).
        EXPECT_EQ(o.result, 0) << ToUtf8(o.error);
        EXPECT_EQ(o.rows, clean.rows);
        break;
      }
      ExpectAllOrNothing(o, clean, before, refusal);
      if (::testing::Test::HasFailure()) return;  // one failure point's report is enough
    }
    EXPECT_GT(n, start + 5) << "too few failure points for a whole import";
  }

  // Every row read of every cursor the import opens (the record sets' reads, the key index
  // read, the set statements' checks) failing in turn, as a read that breaks halfway fails:
  // all or nothing, and the engine's text. Returns how many reads were failed.
  int64_t ReadLoop(const Case& c) {
    SCOPED_TRACE(c.name);
    const Outcome clean = Run(c, {});
    EXPECT_EQ(clean.result, 0) << ToUtf8(clean.error);
    std::vector<int64_t> first;
    if (c.replay) {
      first.push_back(FirstSetCall(clean));
      EXPECT_GT(first[0], 0) << "the sales section took no set statements";
    }
    // The reads of the import the failures are aimed at: after the replay, when one is forced.
    const Outcome reference = first.empty() ? clean : Run(c, first);
    EXPECT_EQ(reference.result, 0) << ToUtf8(reference.error);
    if (::testing::Test::HasFailure()) return 0;
    Fresh(c);
    const std::vector<std::string> before = Dump();
    const std::u16string refusal = u"error:" + Profile().readText + u"\n";
    int64_t points = 0;
    for (size_t i = 0; i < reference.reads.size(); ++i) {
      for (int64_t row = 1; row <= reference.reads[i]; ++row) {
        const testing::ReadPoint at{static_cast<int64_t>(i) + 1, row};
        SCOPED_TRACE("failing row read " + std::to_string(row) + " of call " +
                     std::to_string(at.call) + " (" + reference.trace[i] + ")");
        const Outcome o = Run(c, first, {at});
        ++points;
        EXPECT_EQ(o.failed, static_cast<int64_t>(first.size()) + 1) << "the read was not reached";
        ExpectAllOrNothing(o, clean, before, refusal);
        if (::testing::Test::HasFailure()) return points;
      }
    }
    return points;
  }

  testing::FaultProfile Profile() const {
    return disk_full_ ? testing::FaultProfile::SqliteDiskFull()
                     : testing::FaultProfile::For(FromUtf8(GetParam()->name));
  }

  bool disk_full_ = false;  // SQLite fails as with a full disk and rolls back by itself
  testing::TempDir scratch_;
  std::u16string sales_;
  std::u16string stock_;
  std::u16string node_;
};

const Case kCases[] = {
    {"insert by the set statements", u"insert", true, true, SinkPath::Set},
    {"insert row by row", u"insert", true, false, SinkPath::Rows},
    {"insert replayed row by row", u"insert", true, true, SinkPath::Set, true},
    {"update_insert by the engine's upsert", u"update_insert", true, true, SinkPath::Upsert},
    {"update_insert by the set statements", u"update_insert", false, true, SinkPath::Set},
    {"update_insert row by row", u"update_insert", false, false, SinkPath::Rows},
    {"update_insert upsert replayed row by row", u"update_insert", true, true, SinkPath::Upsert,
     true},
    {"update_insert set statements replayed row by row", u"update_insert", false, true,
     SinkPath::Set, true},
};

TEST_P(ImportFaultTest, EveryFailurePointStoresAllOrNothing) {
  for (const Case& c : kCases) {
    Loop(c);
    if (HasFailure()) break;
  }
}

// SQLite may roll the whole transaction back by itself after a full disk: what follows must
// not run outside it, and the outcome is still the disk's text.
TEST_P(ImportFaultTest, SqliteRollingBackByItselfStoresAllOrNothing) {
  if (IsPostgres()) GTEST_SKIP() << "a SQLite behaviour";
  disk_full_ = true;
  for (const Case& c : kCases) {
    if (c.replay) continue;  // without its transaction the section cannot be replayed
    Loop(c);
    if (HasFailure()) break;
  }
}

// A read that breaks halfway, on both engines and (SQLite) as a full disk that rolls the
// transaction back by itself.
TEST_P(ImportFaultTest, EveryFailingRowReadStoresAllOrNothing) {
  for (const bool diskFull : {false, true}) {
    if (diskFull && IsPostgres()) break;
    disk_full_ = diskFull;
    int64_t points = 0;
    for (const Case& c : kCases) {
      if (diskFull && c.replay) continue;  // without its transaction no section is replayed
      points += ReadLoop(c);
      if (HasFailure()) return;
    }
    // PostgreSQL hands most answers over whole: only its streaming reads (the key index
    // lookups, the set statements' checks) have row reads to fail.
    EXPECT_GE(points, IsPostgres() ? 4 : 10) << "too few row reads for the imports";
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, ImportFaultTest,
                         ::testing::Values(&SqliteKind(), &PostgresKind()), BackendName);

}  // namespace
}  // namespace quay
