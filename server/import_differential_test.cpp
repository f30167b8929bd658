// The two ways of storing a section must never disagree: random small files imported by the
// set statements and row by row, on a real SQLite file and the PostgreSQL server of the test
// run, into the same random starting tables, must leave the same rows and give the same
// outcome, text and counts. The row-by-row import is the reference. A failing case prints
// its seed; QUAY_DIFF_SEED=N runs from another first seed, QUAY_DIFF_CASES=N runs more cases.
//
// The cases the random runs found first are kept by name below the random run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "server/import.h"
#include "server/test_site.h"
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
using testing::Field;
using testing::PostgresKind;
using testing::SqliteKind;

constexpr double kNoon = 38051.5;  // 2004-03-05 12:00:00
constexpr double kSecond = 1.0 / 86400.0;

// One incoming or stored row of the table t(id, shop, amount, at, note[, b]).
struct Row {
  int32_t id = 1;
  std::u16string shop = u"A";
  double amount = 1;
  double at = kNoon;
  std::optional<std::u16string> note;  // NULL when empty
  std::string blob;
};

// A table, its schema's one table and the file's rows.
struct Case {
  std::u16string operation = u"update_insert";
  bool keyId = true, keyShop = false, keyAt = false;  // the schema's key fields
  bool primaryKey = false;   // a primary key on the key fields
  bool unique = false;       // a unique index on the key fields
  bool check = false;        // CHECK (amount <> 666)
  bool condition = false;    // the target side's condition amount>0
  bool blob = false;         // a blob column b
  std::vector<Row> stored;
  std::vector<Row> rows;
};

std::string SqlDate(double at) { return "'" + FormatIsoDate(at, true) + "'"; }

std::string Describe(const Case& c) {
  std::string out = ToUtf8(c.operation) + " keys:" + (c.keyId ? " id" : "") +
                    (c.keyShop ? " shop" : "") + (c.keyAt ? " at" : "") +
                    (c.primaryKey ? " pk" : "") + (c.unique ? " unique" : "") +
                    (c.check ? " check" : "") + (c.condition ? " condition" : "") +
                    (c.blob ? " blob" : "");
  auto row = [](const Row& r) {
    return "(" + std::to_string(r.id) + ",'" + ToUtf8(r.shop) + "'," + std::to_string(r.amount) +
           "," + FormatIsoDate(r.at, true) + "," + (r.note ? "'" + ToUtf8(*r.note) + "'" : "NULL") +
           (r.blob.empty() ? "" : ",blob") + ")";
  };
  out += "\n stored:";
  for (const Row& r : c.stored) out += " " + row(r);
  out += "\n file:";
  for (const Row& r : c.rows) out += " " + row(r);
  return out;
}

// Random cases from a seed: few keys, so files repeat keys and meet stored duplicates; dates
// at and around half a second; values the table's constraints refuse at random places.
Case RandomCase(uint32_t seed, bool postgres) {
  std::mt19937 rng(seed);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  auto chance = [&](int percent) { return pick(100) < percent; };
  Case c;
  const char16_t* operations[] = {u"insert", u"update", u"update_insert", u"update_insert"};
  c.operation = operations[pick(4)];
  c.keyId = chance(85);
  c.keyShop = chance(40);
  c.keyAt = chance(35);
  const bool keyed = c.keyId || c.keyShop || c.keyAt;
  c.primaryKey = keyed && chance(30);
  c.unique = keyed && !c.primaryKey && chance(30);
  c.check = chance(35);
  c.condition = chance(20);
  c.blob = chance(15);
  const char16_t* shops[] = {u"A", u"A  ", u"B"};
  const double storedAt[] = {0, 0.4, 2};
  const double fileAt[] = {0, 0.4, 0.4996, 0.5, 0.5004, 0.6, 1.0, 2.0};
  const double amounts[] = {1.5, 2.5, -3, 666};
  auto note = [&]() -> std::optional<std::u16string> {
    switch (pick(8)) {
      case 0: case 1: case 2: return std::nullopt;
      case 3: return u"";
      case 4: return postgres ? u"abcdefghijkl" : u"x";  // too long for varchar(10)
      default: return u"n" + FromUtf8(std::to_string(pick(3)));
    }
  };
  const int stored = pick(5);
  for (int i = 0; i < stored; ++i) {
    Row r;
    r.id = 1 + pick(3);
    r.shop = shops[pick(3)];
    r.amount = 1 + pick(3);
    r.at = kNoon + storedAt[pick(3)] * kSecond;
    r.note = chance(30) ? std::nullopt : std::optional<std::u16string>(u"s");
    c.stored.push_back(r);
  }
  const int rows = pick(8);
  for (int i = 0; i < rows; ++i) {
    Row r;
    r.id = 1 + pick(3);
    r.shop = shops[pick(3)];
    r.amount = amounts[pick(c.check ? 4 : 3)];
    r.at = kNoon + fileAt[pick(8)] * kSecond;
    r.note = note();
    if (c.blob && chance(60)) r.blob = std::string("\x01\x00\xff", 3) + std::to_string(pick(9));
    c.rows.push_back(r);
  }
  return c;
}

class ImportDifferentialTest : public DbFixture {
 protected:
  struct Outcome {
    int result = 0;
    std::u16string error;
    std::vector<std::string> rows;
    ImportResult stored;
  };

  std::u16string Columns(const Case& c) const {
    const testing::BackendKind& k = *GetParam();
    std::u16string keys;
    auto key = [&](bool on, const char16_t* name) {
      if (!on) return;
      if (!keys.empty()) keys += u",";
      keys += name;
    };
    key(c.keyId, u"id");
    key(c.keyShop, u"shop");
    key(c.keyAt, u"at");
    std::u16string columns = u"id " + std::u16string(k.intType) + u", shop " + k.charType +
                             u", amount " + k.doubleType + u", at " + k.dateType +
                             u", note VARCHAR(10)";
    if (c.blob) columns += u", b " + std::u16string(k.blobType);
    if (c.check) columns += u", CHECK (amount <> 666)";
    if (c.primaryKey) columns += u", PRIMARY KEY (" + keys + u")";
    if (c.unique) columns += u", UNIQUE (" + keys + u")";
    return columns;
  }

  void Fresh(const std::u16string& table, const Case& c) {
    Create(table, Columns(c));
    for (const Row& r : c.stored) {
      const std::string values = std::to_string(r.id) + ",'" + ToUtf8(r.shop) + "'," +
                                 std::to_string(r.amount) + "," + SqlDate(r.at) + "," +
                                 (r.note ? "'" + ToUtf8(*r.note) + "'" : "NULL");
      try {
        conn_->Execute(u"INSERT INTO " + table + u" (id, shop, amount, at, note) VALUES (" +
                       FromUtf8(values) + u")");
      } catch (const DbError&) {
        // A key the table's primary key or unique index holds already: one copy stays.
      }
    }
  }

  std::vector<FieldDef> Fields(const Case& c) const {
    std::vector<FieldDef> fields = {
        Field(u"id", u"int", 4, c.keyId), Field(u"shop", u"char", 5, c.keyShop),
        Field(u"amount", u"double", 8, false, c.condition ? u"amount>0" : u""),
        Field(u"at", u"date", 8, c.keyAt), Field(u"note", u"varchar?", 10)};
    if (c.blob) fields.push_back(Field(u"b", u"blob", 0));
    return fields;
  }

  std::vector<std::string> Dump(const std::u16string& table, const Case& c) {
    return testing::SortedRows(u"SELECT id, shop, amount, at, note" +
                                   std::u16string(c.blob ? u", b" : u"") + u" FROM " + table,
                               *conn_);
  }

  Outcome Run(const Case& c, bool setBased) {
    const std::u16string table = Table(u"d");
    Fresh(table, c);
    TableDef def;
    def.name = table;
    def.operation = c.operation;
    def.fields = Fields(c);
    DataFileBuilder data;
    data.Section(table);
    for (const Row& r : c.rows) {
      data.Row().Int(r.id).Char(r.shop, 5).Double(r.amount).Date(r.at);
      if (r.note) {
        data.Byte(1).Varchar(*r.note);
      } else {
        data.Byte(0);
      }
      if (c.blob) data.Blob(r.blob);
    }
    const std::filesystem::path path = scratch_.path() / "in.dat";
    data.WriteTo(path);
    UniqueFile file = OpenFile(FromUtf8(path.string()), "rbe");
    Outcome out;
    ImportOptions options;
    options.setBased = setBased;
    out.result =
        Import::ImportRows({def}, file.get(), connect_, out.error, nullptr, options, &out.stored);
    out.rows = Dump(table, c);
    return out;
  }

  // Both ways, compared; returns the row-by-row outcome.
  Outcome Compare(const Case& c) {
    const Outcome rows = Run(c, false);
    const Outcome set = Run(c, true);
    EXPECT_EQ(set.result, rows.result);
    EXPECT_EQ(ToUtf8(set.error), ToUtf8(rows.error));
    EXPECT_EQ(set.rows, rows.rows);
    if (rows.result == 0 && set.result == 0 && rows.stored.tables.size() == 1 &&
        set.stored.tables.size() == 1) {
      EXPECT_EQ(set.stored.tables[0].counts.inserted, rows.stored.tables[0].counts.inserted);
      EXPECT_EQ(set.stored.tables[0].counts.updated, rows.stored.tables[0].counts.updated);
    }
    return rows;
  }

  testing::TempDir scratch_;
};

uint32_t EnvNumber(const char* name, uint32_t fallback) {
  const char* text = std::getenv(name);
  return text && *text ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : fallback;
}

TEST_P(ImportDifferentialTest, RandomFilesGiveOneOutcome) {
  const uint32_t first = EnvNumber("QUAY_DIFF_SEED", 20261217);
  const uint32_t cases = EnvNumber("QUAY_DIFF_CASES", IsPostgres() ? 200 : 300);
  for (uint32_t i = 0; i < cases; ++i) {
    const uint32_t seed = first + i;
    const Case c = RandomCase(seed, IsPostgres());
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QUAY_DIFF_SEED=" + std::to_string(seed) +
                 " QUAY_DIFF_CASES=1): " + Describe(c));
    Compare(c);
    if (HasFailure()) break;  // the first failing seed is the one to look at
  }
}

Row R(int32_t id, double amount, double at = kNoon,
      std::optional<std::u16string> note = u"n", std::string blob = "") {
  Row r;
  r.id = id;
  r.amount = amount;
  r.at = at;
  r.note = std::move(note);
  r.blob = std::move(blob);
  return r;
}

// A row the table's CHECK refuses is refused even when a later row of its key supersedes it.
TEST_P(ImportDifferentialTest, ARefusedRowHiddenByALaterRowOfItsKey) {
  for (bool unique : {false, true}) {
    Case c;
    c.check = true;
    c.unique = unique;
    c.rows = {R(1, 666), R(1, 5)};
    SCOPED_TRACE(Describe(c));
    const Outcome out = Compare(c);
    EXPECT_EQ(out.result, -1);
    EXPECT_NE(ToUtf8(out.error).find("amount"), std::string::npos) << ToUtf8(out.error);
    EXPECT_TRUE(out.rows.empty());
  }
}

// A date key just under half a second matches the stored whole second, as row by row.
TEST_P(ImportDifferentialTest, ADateKeyJustUnderHalfASecond) {
  Case c;
  c.keyAt = true;
  c.stored = {R(1, 1)};
  c.rows = {R(1, 7, kNoon + 0.4996 * kSecond), R(2, 8, kNoon + 0.4996 * kSecond),
            R(2, 9, kNoon + 0.6 * kSecond)};
  SCOPED_TRACE(Describe(c));
  const Outcome out = Compare(c);
  EXPECT_EQ(out.result, 0) << ToUtf8(out.error);
  // id 1 updates the stored 12:00:00; id 2 is inserted as 12:00:00.500, which the .6 s row
  // then meets as 12:00:01 and updates.
  EXPECT_EQ(out.rows.size(), 2u);
}

// Row by row, a row the import stored or changed earlier in the same file is found again by
// what it stored: a NULL, a fraction of a second, a blob.
TEST_P(ImportDifferentialTest, ARowStoredEarlierInTheFileIsFoundAgain) {
  Case nulls;
  nulls.blob = true;
  nulls.rows = {R(1, 1, kNoon, u"a"), R(1, 2, kNoon, std::nullopt), R(1, 3, kNoon, u"b")};
  Case fractions;
  fractions.rows = {R(1, 1, kNoon + 0.25 * kSecond), R(1, 2, kNoon + 0.0004 * kSecond),
                    R(1, 3, kNoon)};
  Case blobs;
  blobs.blob = true;
  blobs.rows = {R(1, 1, kNoon, u"a", "xy"), R(1, 2, kNoon, std::nullopt, ""),
                R(1, 3, kNoon + 0.123456 * kSecond, u"b", "z")};
  for (const Case* c : {&nulls, &fractions, &blobs}) {
    SCOPED_TRACE(Describe(*c));
    const Outcome out = Compare(*c);
    EXPECT_EQ(out.result, 0) << ToUtf8(out.error);
    EXPECT_EQ(out.rows.size(), 1u);
  }
}

// The replay of a refused section reports the real cause, not that the row could not be found.
TEST_P(ImportDifferentialTest, TheReplayReportsTheRealCause) {
  Case c;
  c.check = true;
  c.rows = {R(1, 1, kNoon, std::nullopt), R(1, 2, kNoon + 0.25 * kSecond), R(1, 666)};
  SCOPED_TRACE(Describe(c));
  const Outcome out = Compare(c);
  EXPECT_EQ(out.result, -1);
  EXPECT_EQ(ToUtf8(out.error).find("cannot be located"), std::string::npos) << ToUtf8(out.error);
  EXPECT_NE(ToUtf8(out.error).find("amount"), std::string::npos) << ToUtf8(out.error);
}

// Texts too large to be read back after each row are kept as sent, which must be what was
// stored: found again by the next row of the key, a lone surrogate as U+FFFD, on both paths.
TEST_P(ImportDifferentialTest, LargeTextsAreStoredAndFoundAgainOnEveryPath) {
  const std::u16string big(70000, u'b');
  const std::u16string lone = std::u16string(70000, u'l') + u'\xD800' + u"end";
  const std::u16string loneStored = std::u16string(70000, u'l') + u'\xFFFD' + u"end";
  struct Shape {
    const char* name;
    const char16_t* operation;
    bool key;
  };
  for (const Shape& shape : {Shape{"keyed update_insert", u"update_insert", true},
                             Shape{"keyless update", u"update", false}}) {
    SCOPED_TRACE(shape.name);
    std::vector<std::vector<std::u16string>> dumps;
    for (bool setBased : {false, true}) {
      const std::u16string table = Table(u"big");
      Create(table, u"id " + std::u16string(GetParam()->intType) + u", note TEXT");
      conn_->Execute(u"INSERT INTO " + table + u" VALUES (1, 's')");
      TableDef def;
      def.name = table;
      def.operation = shape.operation;
      def.fields = {Field(u"id", u"int", 4, shape.key), Field(u"note", u"varchar", 0)};
      DataFileBuilder data;
      data.Section(table);
      data.Row().Int(1).Varchar(big);
      data.Row().Int(1).Varchar(lone);
      data.Row().Int(1).Varchar(big + u"!");
      if (shape.key) data.Row().Int(2).Varchar(lone);
      const std::filesystem::path path = scratch_.path() / "big.dat";
      data.WriteTo(path);
      UniqueFile file = OpenFile(FromUtf8(path.string()), "rbe");
      std::u16string error;
      ImportOptions options;
      options.setBased = setBased;
      EXPECT_EQ(Import::ImportRows({def}, file.get(), connect_, error, nullptr, options, nullptr),
                0)
          << ToUtf8(error);
      Recordset records;
      records.Open(u"SELECT note FROM " + table + u" ORDER BY id", *conn_);
      std::vector<std::u16string> notes;
      for (; !records.IsEOF(); records.MoveNext()) {
        notes.push_back(records.Fields().Item(0).Value().AsText());
      }
      dumps.push_back(notes);
    }
    const std::vector<std::u16string> expected =
        shape.key ? std::vector<std::u16string>{big + u"!", loneStored}
                  : std::vector<std::u16string>{big + u"!"};
    EXPECT_TRUE(dumps[0] == expected) << "row by row";
    EXPECT_TRUE(dumps[1] == expected) << "set statements";
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, ImportDifferentialTest,
                         ::testing::Values(&SqliteKind(), &PostgresKind()), BackendName);

}  // namespace
}  // namespace quay
