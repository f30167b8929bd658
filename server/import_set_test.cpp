// The set-based import against the row-by-row import: the same data files into the same
// starting tables, on a real SQLite file and the PostgreSQL server of the test run, must give
// the same stored rows, the same outcome text and the same counts. Where the set statements
// cannot give the outcome themselves the section is replayed row by row; each case says
// which way it is expected to go.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "server/import.h"
#include "server/key_index.h"
#include "server/test_site.h"
#include "shared/db/backend.h"
#include "shared/db/db_test_support.h"
#include "shared/db/ole_date.h"
#include "shared/db/recordset.h"
#include "shared/table_def.h"
#include "shared/utf16_file.h"
#include "testing/field_builder.h"

namespace quay {
namespace {

using testing::BackendName;
using testing::DataFileBuilder;
using testing::DbFixture;
using testing::PostgresKind;
using testing::SqliteKind;

constexpr double kNoon = 38051.5;           // 2004-03-05 12:00:00
constexpr double kSecond = 1.0 / 86400.0;

using testing::Field;

// One case: the starting table, the schema's one table and the incoming rows.
struct Case {
  const char* name;
  const char16_t* operation;
  bool primaryKey;                  // a primary key on (id, shop)
  std::vector<std::u16string> seed;  // VALUES lists of (id, shop, amount, at)
  std::vector<FieldDef> fields;      // default: id key, shop key, amount, at
  std::function<void(DataFileBuilder&)> rows;
  SinkPath expected;                 // how the section is expected to go
  const char16_t* unique = nullptr;  // the columns of a unique index made with the table
  // How the section goes on PostgreSQL where that differs: its upsert may change a row only
  // once, so a key named twice is replayed there.
  std::optional<SinkPath> onPostgres = std::nullopt;
  bool changes = false;  // a changes file, whose mirror sections may delete keys
};

std::vector<FieldDef> SalesFields(const char16_t* amountCondition = u"") {
  return {Field(u"id", u"int", 4, true), Field(u"shop", u"char", 5, true),
          Field(u"amount", u"double", 8, false, amountCondition), Field(u"at", u"date", 8, false)};
}

void Sale(DataFileBuilder& d, int32_t id, const std::u16string& shop, double amount,
          double at = kNoon) {
  d.Row().Int(id).Char(shop, 5).Double(amount).Date(at);
}

class ImportSetTest : public DbFixture {
 protected:
  struct Outcome {
    int result = 0;
    std::u16string error;
    std::vector<std::string> rows;
    ImportResult stored;
  };

  void Fresh(const std::u16string& table, const Case& c) {
    Create(table, u"id " + std::u16string(GetParam()->intType) + u", shop " +
                      GetParam()->charType + u", amount " + GetParam()->doubleType + u", at " +
                      GetParam()->dateType +
                      (c.primaryKey ? u", PRIMARY KEY (id, shop)" : u""));
    if (c.unique) {
      conn_->Execute(u"CREATE UNIQUE INDEX " + table + u"_u ON " + table + u" (" + c.unique +
                     u")");
    }
    for (const std::u16string& v : c.seed) {
      conn_->Execute(u"INSERT INTO " + table + u" VALUES (" + v + u")");
    }
  }

  std::vector<std::string> Dump(const std::u16string& table) {
    return testing::SortedRows(u"SELECT id, shop, amount, at FROM " + table, *conn_);
  }

  Outcome Run(const Case& c, bool setBased) {
    const std::u16string table = Table(u"t");
    Fresh(table, c);
    TableDef def;
    def.name = table;
    def.operation = c.operation;
    def.fields = c.fields.empty() ? SalesFields() : c.fields;
    DataFileBuilder data;
    if (c.changes) data.Changes();
    data.Section(table);
    c.rows(data);
    const std::filesystem::path path = dir_path_ / "in.dat";
    data.WriteTo(path);
    UniqueFile file = OpenFile(FromUtf8(path.string()), "rbe");
    Outcome out;
    out.error = u"test";  // a test node's text, which outcomes append to
    ImportOptions options;
    options.setBased = setBased;
    out.result =
        Import::ImportRows({def}, file.get(), connect_, out.error, nullptr, options, &out.stored);
    out.rows = Dump(table);
    return out;
  }

  void Compare(const Case& c) {
    SCOPED_TRACE(c.name);
    const Outcome rows = Run(c, false);
    const Outcome set = Run(c, true);
    EXPECT_EQ(set.result, rows.result);
    EXPECT_EQ(ToUtf8(set.error), ToUtf8(rows.error));
    EXPECT_EQ(set.rows, rows.rows);
    ASSERT_EQ(set.stored.tables.size(), 1u);
    const SinkPath expected = IsPostgres() && c.onPostgres ? *c.onPostgres : c.expected;
    EXPECT_EQ(static_cast<int>(set.stored.tables[0].path), static_cast<int>(expected));
    if (rows.result == 0) {
      ASSERT_EQ(rows.stored.tables.size(), 1u);
      EXPECT_EQ(set.stored.tables[0].counts.inserted, rows.stored.tables[0].counts.inserted);
      EXPECT_EQ(set.stored.tables[0].counts.updated, rows.stored.tables[0].counts.updated);
    }
  }

  testing::TempDir scratch_;
  std::filesystem::path dir_path_ = scratch_.path();
};

TEST_P(ImportSetTest, SetAndRowByRowAgree) {
  const std::u16string stored1 = u"1,'A1',1.0,'2004-01-01 00:00:00'";
  const std::u16string stored2 = u"2,'B2',2.0,'2004-01-01 00:00:00'";
  const Case cases[] = {
      {"insert into a table that holds rows", u"insert", true, {stored1},
       {}, [](DataFileBuilder& d) {
         Sale(d, 2, u"B2", 2.5);
         Sale(d, 3, u"O'Hara", -1.25, kNoon + 0.4 * kSecond);
         Sale(d, 4, u"tab\tnl\n\\", 0.1);
       }, SinkPath::Set},
      {"update_insert: a stored key twice in the file, the last wins", u"update_insert", true,
       {stored1, stored2}, {}, [](DataFileBuilder& d) {
         Sale(d, 1, u"A1", 10.0);
         Sale(d, 2, u"B2", 20.0);
         Sale(d, 1, u"A1", 11.0);
       }, SinkPath::Upsert, nullptr, SinkPath::Replayed},
      {"update_insert: a new key inserted, then updated", u"update_insert", true, {stored1},
       {}, [](DataFileBuilder& d) {
         Sale(d, 5, u"E5", 50.0);
         Sale(d, 1, u"A1", 10.0);
         Sale(d, 5, u"E5", 55.0, kNoon + 1);
         Sale(d, 5, u"E5", 56.0, kNoon + 2);
       }, SinkPath::Upsert, nullptr, SinkPath::Replayed},
      {"update: a stored key twice", u"update", true, {stored1, stored2},
       {}, [](DataFileBuilder& d) {
         Sale(d, 2, u"B2", 20.0);
         Sale(d, 2, u"B2", 21.0);
       }, SinkPath::Replayed},
      {"char keys ignore trailing blanks as the database compares them", u"update_insert",
       false, {u"1,'A1   ',1.0,'2004-01-01 00:00:00'"}, {}, [](DataFileBuilder& d) {
         Sale(d, 1, u"A1", 10.0);
         Sale(d, 1, u"A1 ", 11.0);
       }, SinkPath::Set, nullptr, SinkPath::Replayed},
      {"a stored duplicate refuses update_insert", u"update_insert", false,
       {stored1, stored2, stored2}, {}, [](DataFileBuilder& d) {
         Sale(d, 1, u"A1", 10.0);
         Sale(d, 9, u"I9", 90.0);
         Sale(d, 2, u"B2", 20.0);
       }, SinkPath::Replayed},
      {"an unmatched update", u"update", true, {stored1}, {}, [](DataFileBuilder& d) {
         Sale(d, 1, u"A1", 10.0);
         Sale(d, 7, u"G7", 70.0);
       }, SinkPath::Replayed},
      {"a row refused partway through many", u"insert", true,
       {u"450,'K450',1.0,'2004-01-01 00:00:00'"}, {}, [](DataFileBuilder& d) {
         for (int32_t id = 1; id <= 700; ++id) {
           Sale(d, id, u"K" + FromUtf8(std::to_string(id)), id * 0.5);
         }
       }, SinkPath::Replayed},
      {"a target-side condition hides stored rows", u"update_insert", false,
       {u"1,'A1',-1.0,'2004-01-01 00:00:00'", stored2}, SalesFields(u"amount>0"),
       [](DataFileBuilder& d) {
         Sale(d, 1, u"A1", 10.0);  // the stored A1 fails the condition: a new row
         Sale(d, 2, u"B2", -20.0);
         Sale(d, 2, u"B2", 30.0);  // still meets the row it changed
       }, SinkPath::Replayed},
      {"a table without key fields", u"update", false, {stored1},
       {Field(u"id", u"int", 4, false), Field(u"shop", u"char", 5, false),
        Field(u"amount", u"double", 8, false), Field(u"at", u"date", 8, false)},
       [](DataFileBuilder& d) { Sale(d, 7, u"G7", 70.0); }, SinkPath::Rows},
      {"an empty section", u"update_insert", true, {stored1}, {},
       [](DataFileBuilder&) {}, SinkPath::Upsert},
      {"a short row after stored rows", u"insert", true, {}, {}, [](DataFileBuilder& d) {
         Sale(d, 1, u"A1", 1.0);
         d.Raw(std::string("\x20\0\0\0ab", 6));
       }, SinkPath::Set},
  };
  for (const Case& c : cases) Compare(c);
}

// PostgreSQL refuses a value too long for its column partway through staged rows; SQLite
// keeps it. Either way both imports agree.
TEST_P(ImportSetTest, AValueTheDatabaseRefusesAmongStagedRows) {
  std::vector<FieldDef> wide = SalesFields();
  wide[1].length = 8;
  const Case c{"too long for char(5)", u"update_insert", true,
               {u"1,'A1',1.0,'2004-01-01 00:00:00'"}, wide, [](DataFileBuilder& d) {
                 d.Row().Int(1).Char(u"A1", 8).Double(2.0).Date(kNoon);
                 d.Row().Int(2).Char(u"B2345678", 8).Double(3.0).Date(kNoon);
                 d.Row().Int(3).Char(u"C3", 8).Double(4.0).Date(kNoon);
               }, IsPostgres() ? SinkPath::Replayed : SinkPath::Upsert};
  Compare(c);
}

// Dates are keys to the second: .4 s rounds down to the stored second, .6 s up to the next.
TEST_P(ImportSetTest, DateKeysMatchToTheNearestSecond) {
  const std::vector<FieldDef> byDate = {
      Field(u"id", u"int", 4, true), Field(u"shop", u"char", 5, false),
      Field(u"amount", u"double", 8, false), Field(u"at", u"date", 8, true)};
  const Case cases[] = {
      {"update_insert at .4 s and .6 s", u"update_insert", false,
       {u"1,'A1',1.0,'2004-03-05 12:00:00'", u"1,'A1',1.0,'2004-03-05 12:00:02'"}, byDate,
       [](DataFileBuilder& d) {
         Sale(d, 1, u"A1", 10.0, kNoon + 0.4 * kSecond);  // the 12:00:00 row
         Sale(d, 1, u"A1", 20.0, kNoon + 0.6 * kSecond);  // 12:00:01: none, inserted
         Sale(d, 1, u"A1", 30.0, kNoon + 1.6 * kSecond);  // 12:00:02
       }, SinkPath::Set},
      {"update at .6 s finds no row", u"update", false,
       {u"1,'A1',1.0,'2004-03-05 12:00:00'"}, byDate, [](DataFileBuilder& d) {
         Sale(d, 1, u"A1", 10.0, kNoon + 0.6 * kSecond);
       }, SinkPath::Replayed},
  };
  for (const Case& c : cases) Compare(c);
}

// A row stored with a fraction of a second, in a table without a primary key, is found
// again when an import changes it.
TEST_P(ImportSetTest, AStoredFractionOfASecondDoesNotLoseTheRow) {
  const std::u16string fraction = IsPostgres() ? u"'2004-03-05 12:00:00.4'"
                                               : u"'2004-03-05 12:00:00.400'";
  const Case c{"fractional date", u"update_insert", false,
               {u"1,'A1',1.0," + fraction}, {}, [](DataFileBuilder& d) {
                 Sale(d, 1, u"A1", 10.0);
               }, SinkPath::Set};
  Compare(c);
  const Outcome rows = Run(c, false);
  EXPECT_EQ(rows.error, u"test");
  EXPECT_EQ(rows.rows, std::vector<std::string>{"1|A1|10|2004-03-05 12:00:00.000000"});
}

// Where a unique index covers exactly the key columns and nothing hides stored rows, the
// engine's own upsert stores the section, with the row-by-row outcome; anything else keeps
// the general statements.
TEST_P(ImportSetTest, TheEnginesUpsertWhereAUniqueIndexCoversTheKey) {
  const std::u16string stored1 = u"1,'A1',1.0,'2004-01-01 00:00:00'";
  const std::u16string stored2 = u"2,'B2',2.0,'2004-01-01 00:00:00'";
  const auto mixed = [](DataFileBuilder& d) {
    Sale(d, 5, u"E5", 50.0);
    Sale(d, 1, u"A1", 10.0);
    Sale(d, 5, u"E5", 55.0, kNoon + 1);
    Sale(d, 2, u"B2", 20.0);
    Sale(d, 2, u"B2", 21.0, kNoon + 2);
    Sale(d, 6, u"F6", 60.0);
  };
  const std::vector<FieldDef> byDate = {
      Field(u"id", u"int", 4, true), Field(u"shop", u"char", 5, false),
      Field(u"amount", u"double", 8, false), Field(u"at", u"date", 8, true)};
  const Case cases[] = {
      {"a unique index on the key: new keys twice, stored keys updated", u"update_insert",
       false, {stored1, stored2}, {}, mixed, SinkPath::Upsert, u"shop, id",
       SinkPath::Replayed},
      {"a primary key: only stored rows updated", u"update_insert", true, {stored1, stored2},
       {}, [](DataFileBuilder& d) {
         Sale(d, 2, u"B2", 20.0);
         Sale(d, 1, u"A1", 10.0);
       }, SinkPath::Upsert},
      {"a primary key: only new rows, one key three times", u"update_insert", true, {stored1},
       {}, [](DataFileBuilder& d) {
         Sale(d, 7, u"G7", 70.0);
         Sale(d, 7, u"G7", 71.0);
         Sale(d, 8, u"H8", 80.0);
         Sale(d, 7, u"G7", 72.0);
       }, SinkPath::Upsert, nullptr, SinkPath::Replayed},
      {"char keys with trailing blanks", u"update_insert", true,
       {u"1,'A1   ',1.0,'2004-01-01 00:00:00'"}, {}, [](DataFileBuilder& d) {
         Sale(d, 1, u"A1", 10.0);
         Sale(d, 1, u"A1 ", 11.0);
       }, SinkPath::Upsert, nullptr, SinkPath::Replayed},
      {"another unique index refuses a row partway", u"update_insert", true,
       {stored1, stored2}, {}, [](DataFileBuilder& d) {
         Sale(d, 1, u"A1", 10.0);
         Sale(d, 7, u"G7", 70.0);
         Sale(d, 8, u"H8", 10.0);  // the amount of the updated A1
         Sale(d, 9, u"I9", 90.0);
       }, SinkPath::Replayed, u"amount"},
      {"a unique index on part of the key", u"update_insert", false, {stored1, stored2}, {},
       [](DataFileBuilder& d) {
         Sale(d, 1, u"A1", 10.0);
         Sale(d, 9, u"I9", 90.0);
       }, SinkPath::Set, u"id"},
      // The hidden A1 is inserted again and the primary key refuses it, as row by row.
      {"a condition hides stored rows", u"update_insert", true,
       {u"1,'A1',-1.0,'2004-01-01 00:00:00'", stored2}, SalesFields(u"amount>0"), mixed,
       SinkPath::Replayed},
      {"date keys match to the second", u"update_insert", false,
       {u"1,'A1',1.0,'2004-03-05 12:00:00'"}, byDate, [](DataFileBuilder& d) {
         Sale(d, 1, u"A1", 10.0, kNoon + 0.4 * kSecond);
       }, SinkPath::Set, u"id, at"},
      {"update keeps the general statements", u"update", true, {stored1, stored2}, {},
       [](DataFileBuilder& d) {
         Sale(d, 1, u"A1", 10.0);
         Sale(d, 1, u"A1", 11.0);
       }, SinkPath::Replayed},
  };
  for (const Case& c : cases) Compare(c);
}

// PostgreSQL refuses a value too long for its column among many upserted rows; SQLite keeps
// it. Either way both imports agree.
TEST_P(ImportSetTest, AValueTheDatabaseRefusesAmongUpsertedRows) {
  std::vector<FieldDef> wide = SalesFields();
  wide[1].length = 8;
  const Case c{"too long for char(5), partway", u"update_insert", true,
               {u"450,'K450',1.0,'2004-01-01 00:00:00'"}, wide, [](DataFileBuilder& d) {
                 for (int32_t id = 1; id <= 700; ++id) {
                   const std::u16string shop =
                       id == 600 ? u"K6000000" : u"K" + FromUtf8(std::to_string(id));
                   d.Row().Int(id).Char(shop, 8).Double(id * 0.5).Date(kNoon);
                 }
               }, IsPostgres() ? SinkPath::Replayed : SinkPath::Upsert};
  Compare(c);
}

// Every path counts what its sink stored, for the import's result: the rows inserted, the
// incoming rows that changed a stored row, and the stored rows deleted by key. A replayed
// section counts its replay only, not the set statements it rolled back.
TEST_P(ImportSetTest, EveryPathCountsWhatItStored) {
  struct PathCase {
    const char* name;
    bool setBased;
    bool primaryKey;  // lets "mirror" go through the engine's upsert
    bool keyTwice;    // PostgreSQL's upsert then refuses, and the section is replayed
    SinkPath path;
    std::optional<SinkPath> onPostgres = std::nullopt;
  };
  const PathCase cases[] = {
      {"row by row", false, false, false, SinkPath::Rows},
      {"set statements", true, false, false, SinkPath::Set},
      {"engine's upsert", true, true, false, SinkPath::Upsert},
      {"key named twice", true, true, true, SinkPath::Upsert, SinkPath::Replayed},
  };
  for (const PathCase& p : cases) {
    SCOPED_TRACE(p.name);
    Case c{p.name,
           u"mirror",
           p.primaryKey,
           {u"1,'A1',1.0,'2004-01-01 00:00:00'", u"2,'B2',2.0,'2004-01-01 00:00:00'",
            u"3,'C3',3.0,'2004-01-01 00:00:00'"},
           {},
           [&p](DataFileBuilder& d) {
             d.Deleted().Int(2).Char(u"B2", 5);        // a stored row
             d.Deleted().Int(9).Char(u"Z9", 5);        // no row
             Sale(d, 1, u"A1", 10.0);                  // changes a stored row
             Sale(d, 4, u"D4", 40.0);                  // a new row
             if (p.keyTwice) Sale(d, 4, u"D4", 41.0);  // changes the row just inserted
           },
           p.path};
    c.onPostgres = p.onPostgres;
    c.changes = true;
    const Outcome out = Run(c, p.setBased);
    ASSERT_EQ(out.result, 0) << ToUtf8(out.error);
    ASSERT_EQ(out.stored.tables.size(), 1u);
    const TableCounts& t = out.stored.tables[0];
    EXPECT_EQ(static_cast<int>(t.path),
              static_cast<int>(IsPostgres() && p.onPostgres ? *p.onPostgres : p.path));
    EXPECT_EQ(t.counts.inserted, 1);
    EXPECT_EQ(t.counts.updated, p.keyTwice ? 2 : 1);
    EXPECT_EQ(t.counts.deleted, 1);
    EXPECT_EQ(out.rows.size(), 3u);  // A1 changed, B2 gone, C3 kept, D4 new
  }
}

// A section the set statements cannot store is read again from its first row: a file that
// cannot be read twice (a pipe) fails the import with its own text and stores nothing.
TEST_P(ImportSetTest, AReplayNeedsAFileThatCanBeReadAgain) {
  const std::u16string table = Table(u"p");
  Fresh(table, Case{"seeded",
                    u"update",
                    false,
                    {u"1,'A1',1.0,'2004-01-01 00:00:00'"},
                    {},
                    nullptr,
                    SinkPath::Rows});
  const std::vector<std::string> seeded = Dump(table);
  TableDef def;
  def.name = table;
  def.operation = u"update";
  def.fields = SalesFields();
  DataFileBuilder data;
  data.Section(table);
  Sale(data, 9, u"Z9", 1.0);  // matches no stored row: refused, so replayed for its text
  const std::string bytes = data.Bytes();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fds[1]);
  std::FILE* file = ::fdopen(fds[0], "rb");
  ASSERT_NE(file, nullptr);
  std::u16string error = u"test";
  ImportResult stored;
  EXPECT_EQ(Import::ImportRows({def}, file, connect_, error, nullptr, ImportOptions(), &stored),
            -1);
  std::fclose(file);
  EXPECT_EQ(ToUtf8(error), "error:the data file cannot be read again for its section\n");
  EXPECT_EQ(Dump(table), seeded);
}

// The upsert is taken only where every unique index the engine could take for the key
// compares as the key match does.
TEST_P(ImportSetTest, UniqueKeyIndexesAreFoundInTheCatalog) {
  const std::u16string table = Table(u"u");
  Create(table, u"id " + std::u16string(GetParam()->intType) + u", shop " + GetParam()->charType +
                    u", amount " + GetParam()->doubleType);
  std::vector<KeyColumn> keys;
  std::string base;
  {
    std::unique_ptr<Cursor> cursor =
        conn_->Query(ToUtf8(u"SELECT id, shop FROM " + table + u" LIMIT 0"), true);
    for (const ColumnInfo& c : cursor->columns()) {
      keys.push_back(KeyColumn{c.baseColumn, c.collation});
      base = c.baseTable;
    }
  }
  Connection& backend = *conn_;  // the catalog is read through the connection
  EXPECT_FALSE(KeyColumnsUnique(backend, base, keys));
  conn_->Execute(u"CREATE UNIQUE INDEX " + table + u"_i ON " + table + u" (id)");
  EXPECT_FALSE(KeyColumnsUnique(backend, base, keys));  // one key column of two
  conn_->Execute(u"CREATE INDEX " + table + u"_p ON " + table + u" (shop, id)");
  EXPECT_FALSE(KeyColumnsUnique(backend, base, keys));  // not unique
  conn_->Execute(u"CREATE UNIQUE INDEX " + table + u"_w ON " + table +
                 u" (shop, id) WHERE amount > 0");
  EXPECT_FALSE(KeyColumnsUnique(backend, base, keys));  // part of the table
  conn_->Execute(u"CREATE UNIQUE INDEX " + table + u"_k ON " + table + u" (shop, id)");
  EXPECT_TRUE(KeyColumnsUnique(backend, base, keys));
  // Another collation compares texts otherwise, and the engine may take that index too.
  conn_->Execute(u"CREATE UNIQUE INDEX " + table + u"_c ON " + table + u" (id, shop COLLATE " +
                 (IsPostgres() ? u"\"POSIX\"" : u"NOCASE") + u")");
  EXPECT_FALSE(KeyColumnsUnique(backend, base, keys));
}

TEST_P(ImportSetTest, KeyIndexesAreFoundInTheCatalog) {
  const std::u16string table = Table(u"k");
  TableDef def;
  def.name = table;
  def.operation = u"update_insert";
  def.fields = SalesFields();
  Create(table, u"id " + std::u16string(GetParam()->intType) + u", shop " + GetParam()->charType +
                    u", amount " + GetParam()->doubleType);
  EXPECT_FALSE(KeyColumnsIndexed(*conn_, def));
  conn_->Execute(u"CREATE INDEX " + table + u"_i ON " + table + u" (id)");
  EXPECT_FALSE(KeyColumnsIndexed(*conn_, def));  // one key column of two
  conn_->Execute(u"CREATE INDEX " + table + u"_k ON " + table + u" (shop, id)");
  EXPECT_TRUE(KeyColumnsIndexed(*conn_, def));
  EXPECT_TRUE(TablesWithoutKeyIndex(*conn_, {def}).empty());
}

INSTANTIATE_TEST_SUITE_P(Backends, ImportSetTest,
                         ::testing::Values(&SqliteKind(), &PostgresKind()), BackendName);

}  // namespace
}  // namespace quay
