// The import of a node's data file into the central database, on a real SQLite file and on
// the PostgreSQL server of the test run, driven through Harborgate::ParseDataToStore.
#include "server/import.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "server/harborgate.h"
#include "server/server_file.h"
#include "server/test_site.h"
#include "shared/db/connection.h"
#include "shared/db/db_error.h"
#include "shared/db/db_test_support.h"
#include "shared/db/ole_date.h"
#include "shared/db/recordset.h"
#include "shared/text.h"

namespace quay {
namespace {

using testing::DataFileBuilder;
using testing::ReadFile;
using testing::Settings;
using testing::SiteFolder;
using testing::Utf16FileBytes;
using testing::WriteFile;

// The whole part counts days and the fraction is the share of the day, so .5 is noon and adding
// 0.25 gives 18:00. Halves and quarters are exact in binary, so these times read back without
// rounding.
constexpr double kMarch5Noon = 38051.5;  // 2004-03-05 12:00:00

// Each test runs once per engine. A test creates tables through db_, writes the schema and data
// files into site_, runs the import and reads the tables back through db_. The import finds the
// database by the connect setting of the server file, so db_ is a second connection beside it and
// sees only what the import committed.
class ImportTest : public ::testing::TestWithParam<const quay::testing::BackendKind*> {
 protected:
  // connect_ has to be set before db_ opens and before WriteSite copies it into the server file.
  // prefix_ has to be set before the first use of T().
  void SetUp() override {
    if (Postgres()) {
      // The skip returns from SetUp before db_ is opened. The framework still calls TearDown after
      // a skip, which is why TearDown first asks whether db_ is open.
      if (!quay::testing::HaveEnv("QUAY_TEST_PG")) GTEST_SKIP();
      connect_ = FromUtf8(quay::testing::PostgresConnectString());
    } else {
      // The provider opens existing databases only; an empty file is an empty database.
      WriteFile(site_.Path("central.db"), "");
      connect_ = u"Provider=SQLite;Data Source=" + site_.PathText("central.db") + u";";
    }
    prefix_ = FromUtf8(quay::testing::TestTableName("imp")) + u"_";
    db_.Open(connect_);
    WriteSite(u"active");
  }

  void TearDown() override {
    if (!db_.IsOpen()) return;
    for (const std::u16string& table : tables_) {
      // A drop that fails must not keep the remaining tables from being dropped, and an exception
      // leaving TearDown would itself fail the test.
      try {
        db_.Execute(u"DROP TABLE IF EXISTS " + table);
      } catch (const DbError&) {
      }
    }
  }

  // The engine is told by the address of its kind object, not by its content, so the parameter
  // list at the end of the file must hold the addresses of the same objects.
  bool Postgres() const { return GetParam() == &quay::testing::PostgresKind(); }

  // The name in the schema file, in the data file's section and in the SQL must be the same, so
  // all three go through this. A bare name such as "other" or "more" in a data file is therefore a
  // table the schema does not know.
  std::u16string T(const std::u16string& base) const { return prefix_ + base; }

  // Column types by the schema's words, spelled as each engine knows them.
  std::u16string Type(const std::u16string& word) const {
    // A word not listed here is passed on unchanged as the column type. A char column is always 20
    // wide; PostgreSQL pads its values with blanks to that width and SQLite does not, which Rows
    // evens out.
    if (word == u"int") return Postgres() ? u"integer" : u"INTEGER";
    if (word == u"double") return Postgres() ? u"double precision" : u"REAL";
    if (word == u"date") return Postgres() ? u"timestamp" : u"DATETIME";
    if (word == u"varchar") return u"varchar(50)";
    if (word == u"char") return u"char(20)";
    return word;
  }

  // Creates T(base) from «name type» pairs plus an optional table constraint.
  void Create(const std::u16string& base,
              const std::vector<std::pair<std::u16string, std::u16string>>& columns,
              const std::u16string& constraint = u"") {
    std::u16string sql = u"CREATE TABLE " + T(base) + u" (";
    for (size_t i = 0; i < columns.size(); ++i) {
      if (i) sql += u", ";
      sql += columns[i].first + u" " + Type(columns[i].second);
    }
    if (!constraint.empty()) sql += u", " + constraint;
    sql += u")";
    // The name is noted before any SQL runs, so TearDown also drops the table when a later
    // statement throws.
    tables_.push_back(T(base));
    // A table left under this name by an aborted run would make CREATE TABLE fail.
    db_.Execute(u"DROP TABLE IF EXISTS " + T(base));
    db_.Execute(sql);
  }

  // The worked example's central tables: sales keyed by (sale_id, shop), stock without key.
  void CreateSales(bool primaryKey = true) {
    // Without the primary key the table accepts two rows with the same sale_id and shop, which the
    // tests of duplicate matches need to seed. The key columns of the import come from the schema
    // file, not from this constraint.
    Create(u"sales", {{u"sale_id", u"int"}, {u"shop", u"char"}, {u"amount", u"double"},
                      {u"sold_at", u"date"}},
           primaryKey ? u"PRIMARY KEY (sale_id, shop)" : u"");
  }

  // In a field line the part before the colon describes the central column and the part after it
  // the node's. Each part holds name, type, length, key mark and condition. Here the central shop
  // is filled from the node's shop_code, and the condition amount>0 stands on the node's side.
  std::u16string SalesSchema(const std::u16string& operation) const {
    return u"table=" + T(u"sales") + u"," + operation + u":" + T(u"sales") + u"," + operation +
           u"\r\n"
           u"field=sale_id,int,4,key,:sale_id,int,4,key,\r\n"
           u"field=shop,char,20,key,:shop_code,char,20,key,\r\n"
           u"field=amount,double,8,,:amount,double,8,,amount>0\r\n"
           u"field=sold_at,date,8,,:sold_at,date,8,,\r\n";
  }

  // The one field has no key mark, so an update has nothing to choose a row by. Where a test joins
  // this with SalesSchema, the order of the two is the order in which the data file must bring its
  // sections.
  std::u16string StockSchema(const std::u16string& operation = u"insert") const {
    return u"table=" + T(u"stock") + u"," + operation + u":" + T(u"stock") + u"," + operation +
           u"\r\nfield=item,varchar,50,,:item,varchar,50,,\r\n";
  }

  void CreateStock() { Create(u"stock", {{u"item", u"varchar"}}); }

  void WriteSchema(const std::u16string& text) {
    WriteFile(site_.Path("harbor.shm"), Utf16FileBytes(text));
  }

  // This replaces the whole server file, so a test can change the node's status or drop the
  // connect setting between two imports. Import builds a new Harborgate on each call and works
  // with the file as last written.
  void WriteSite(const std::u16string& status, bool withConnect = true) {
    Settings app;
    if (withConnect) app.push_back({u"connect", connect_});
    app.push_back({u"logfile", site_.PathText("transfer.log")});
    site_.WriteServerFile(app, {{u"Harbor", site_.NodeSettings(status)}});
  }

  // The row carries values without field names, so the order here must be that of the fields in
  // SalesSchema, and the width 20 must match its length for shop.
  static void SalesRow(DataFileBuilder& data, int32_t id, const std::u16string& shop,
                       double amount, double soldAt = kMarch5Noon) {
    data.Row().Int(id).Char(shop, 20).Double(amount).Date(soldAt);
  }

  void WriteData(DataFileBuilder& data) { data.WriteTo(site_.Path("harbor.dat")); }

  // The return value is 0 for refused imports too; the outcome is in the text, where empty means
  // stored. The text starts as "unchanged" so that a call which never sets it cannot pass for a
  // success. The cookie -1 stands for no transfer, and no open transfer is ended by it.
  std::u16string Import() {
    Harborgate gate;
    std::u16string error = u"unchanged";
    EXPECT_EQ(gate.ParseDataToStore(-1, u"Harbor", u"ann", error), 0);
    return error;
  }

  // The administrator's import of a file that the ledger may hold already.
  std::u16string ImportAgain() {
    Harborgate gate;
    return gate.ImportAgain(u"Harbor", u"ann");
  }

  // The rows of T(base), each as its values' texts joined by "|" (char padding dropped),
  // sorted here as byte strings: the engines' collations differ.
  std::vector<std::string> Rows(const std::u16string& base, const std::u16string& columns) {
    Recordset records;
    records.Open(u"SELECT " + columns + u" FROM " + T(base), db_);
    std::vector<std::string> rows;
    for (; !records.IsEOF(); records.MoveNext()) {
      std::string row;
      for (size_t i = 0; i < records.Fields().Count(); ++i) {
        if (i) row += "|";
        // The blanks are cut from the end of every column, not only of char ones, so a varchar
        // test value ending in a blank would not be compared faithfully.
        std::string text = ToUtf8(records.Fields().Item(i).Value().ToText());
        while (!text.empty() && text.back() == ' ') text.pop_back();
        row += text;
      }
      rows.push_back(row);
    }
    records.Close();
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  std::vector<std::string> Sales() {
    return Rows(u"sales", u"sale_id,shop,amount,sold_at");
  }

  // Each string goes into the SQL as it stands, so texts and dates need their own quotes, and the
  // values must follow the column order of CreateSales.
  void SeedSales(const std::vector<std::u16string>& values) {
    for (const std::u16string& v : values) {
      db_.Execute(u"INSERT INTO " + T(u"sales") + u" VALUES (" + v + u")");
    }
  }

  // Members are destroyed in reverse order, so db_ goes before site_, whose folder holds the
  // SQLite file that db_ has open.
  SiteFolder site_;
  std::u16string connect_;
  std::u16string prefix_;
  Connection db_;
  std::vector<std::u16string> tables_;
};

// An import that fails once the site and schema checks are passed starts its text with this line,
// and the cause follows. The tests wrap it in std::u16string because two character arrays cannot
// be joined with +.
constexpr char16_t kRestoreFailed[] = u"error:restore data failed\n";

// The values are chosen to be awkward: a quote inside a name, an empty varchar between two filled
// ones, and a letter outside ASCII. In byte order the capital T comes before the small r, so
// "Tauwerk ä" precedes "rope".
TEST_P(ImportTest, InsertStoresEveryRowOfEveryTable) {
  CreateSales();
  CreateStock();
  WriteSchema(SalesSchema(u"insert") + StockSchema());
  DataFileBuilder data;
  data.Section(T(u"sales"));
  SalesRow(data, 1, u"A1", 1.5);
  SalesRow(data, 2, u"O'Hara", 2.25, kMarch5Noon + 0.25);
  data.Section(T(u"stock")).Row().Varchar(u"rope").Row().Varchar(u"").Row().Varchar(u"Tauwerk ä");
  WriteData(data);
  EXPECT_EQ(Import(), u"");
  EXPECT_EQ(Sales(), (std::vector<std::string>{"1|A1|1.5|2004-03-05 12:00:00",
                                               "2|O'Hara|2.25|2004-03-05 18:00:00"}));
  EXPECT_EQ(Rows(u"stock", u"item"),
            (std::vector<std::string>{"", "Tauwerk ä", "rope"}));  // byte order
  const std::string log = ReadFile(site_.Path("transfer.log"));
  EXPECT_NE(log.find(",Harbor,ann,success,parse data and transfered to database,\r\n"),
            std::string::npos);
}

// A test node stores its rows like an active one. Only the returned text and the last column of
// the log line say "test", so a caller cannot take an empty text as the only sign of success.
TEST_P(ImportTest, ATestNodeImportsAndReportsTest) {
  CreateSales();
  WriteSchema(SalesSchema(u"insert"));
  WriteSite(u"test");
  DataFileBuilder data;
  data.Section(T(u"sales"));
  SalesRow(data, 1, u"A1", 1.5);
  WriteData(data);
  EXPECT_EQ(Import(), u"test");
  EXPECT_EQ(Sales().size(), 1u);
  EXPECT_NE(ReadFile(site_.Path("transfer.log"))
                .find(",Harbor,ann,success,parse data and transfered to database,test\r\n"),
            std::string::npos);
}

// The second case pairs the absent id 9 with the existing shop A1, so matching on shop alone would
// wrongly find a row. Each case is an import of its own, so the refusals that follow do not undo
// the 7.5 stored by the first.
TEST_P(ImportTest, UpdateNeedsExactlyOneMatchAndRollsBackOtherwise) {
  CreateSales(false);
  SeedSales({u"1,'A1',1.0,'2004-01-01 00:00:00'", u"2,'B2',2.0,'2004-01-01 00:00:00'",
             u"2,'B2',3.0,'2004-01-01 00:00:00'"});
  WriteSchema(SalesSchema(u"update"));
  struct Case {
    int32_t id;
    std::u16string shop;
    std::u16string expected;
  } cases[] = {
      {1, u"A1", u""},
      {9, u"A1",
       std::u16string(kRestoreFailed) + u"error:when update table:" + T(u"sales") +
           u"\nthere are 0duplicate data"},
      {2, u"B2",
       std::u16string(kRestoreFailed) + u"error:when update table:" + T(u"sales") +
           u"\nthere are 2duplicate data"},
  };
  for (const Case& c : cases) {
    DataFileBuilder data;
    data.Section(T(u"sales"));
    SalesRow(data, c.id, c.shop, 7.5, kMarch5Noon);
    WriteData(data);
    EXPECT_EQ(Import(), c.expected);
  }
  EXPECT_EQ(Sales(), (std::vector<std::string>{"1|A1|7.5|2004-03-05 12:00:00",
                                               "2|B2|2|2004-01-01 00:00:00",
                                               "2|B2|3|2004-01-01 00:00:00"}));
}

// The stock row goes in and 1/A1 is updated before 4/A1 finds no match. The amount must therefore
// be back at 1, not 5, and stock must be empty, which shows that one transaction spans all tables
// of the file.
TEST_P(ImportTest, AFailedUpdateLeavesNothingOfTheFileBehind) {
  CreateSales();
  CreateStock();
  SeedSales({u"1,'A1',1.0,'2004-01-01 00:00:00'"});
  WriteSchema(StockSchema() + SalesSchema(u"update"));
  DataFileBuilder data;
  data.Section(T(u"stock")).Row().Varchar(u"rope");
  data.Section(T(u"sales"));
  SalesRow(data, 1, u"A1", 5.0);
  SalesRow(data, 4, u"A1", 5.0);
  WriteData(data);
  EXPECT_EQ(Import(), std::u16string(kRestoreFailed) + u"error:when update table:" + T(u"sales") +
                          u"\nthere are 0duplicate data");
  EXPECT_EQ(Rows(u"stock", u"item"), std::vector<std::string>{});
  EXPECT_EQ(Sales(), std::vector<std::string>{"1|A1|1|2004-01-01 00:00:00"});
  EXPECT_NE(ReadFile(site_.Path("transfer.log")).find(",Harbor,ann,failed,parse data"),
            std::string::npos);
}

// The table has no primary key, so the database would accept a second 5/E5; only the import's own
// lookup turns the repeated key into an update. The result is the three seeded rows plus one, with
// 55 as the last amount written.
TEST_P(ImportTest, UpdateInsertInsertsUpdatesAndRefusesDuplicates) {
  CreateSales(false);
  SeedSales({u"1,'A1',1.0,'2004-01-01 00:00:00'", u"2,'B2',2.0,'2004-01-01 00:00:00'",
             u"2,'B2',3.0,'2004-01-01 00:00:00'"});
  WriteSchema(SalesSchema(u"update_insert"));
  DataFileBuilder data;
  data.Section(T(u"sales"));
  SalesRow(data, 1, u"A1", 10.0);  // present once: updated
  SalesRow(data, 5, u"E5", 50.0);  // absent: inserted
  SalesRow(data, 5, u"E5", 55.0);  // same key again: updates the row just inserted
  WriteData(data);
  EXPECT_EQ(Import(), u"");
  EXPECT_EQ(Sales(), (std::vector<std::string>{
                         "1|A1|10|2004-03-05 12:00:00", "2|B2|2|2004-01-01 00:00:00",
                         "2|B2|3|2004-01-01 00:00:00", "5|E5|55|2004-03-05 12:00:00"}));

  DataFileBuilder twice;
  twice.Section(T(u"sales"));
  SalesRow(twice, 6, u"F6", 60.0);
  SalesRow(twice, 2, u"B2", 20.0);  // present twice
  WriteData(twice);
  EXPECT_EQ(Import(), std::u16string(kRestoreFailed) + u"error:when update_insert table:" +
                          T(u"sales") + u"\nthere are 1 duplicate data");
  EXPECT_EQ(Sales().size(), 4u);  // 6/F6 was rolled back with the rest
}

// With no key fields the update matches every row of the table, so its count is the table's row
// count: none is refused, one is updated, two are refused.
TEST_P(ImportTest, ATableWithoutKeysIsUpdatedOnlyWhenItHoldsOneRow) {
  CreateStock();
  WriteSchema(StockSchema(u"update"));
  DataFileBuilder one;
  one.Section(T(u"stock")).Row().Varchar(u"new");
  WriteData(one);
  EXPECT_EQ(Import(), std::u16string(kRestoreFailed) + u"error:when update table:" + T(u"stock") +
                          u"\nthere are 0duplicate data");
  db_.Execute(u"INSERT INTO " + T(u"stock") + u" VALUES ('old')");
  // The failed attempt before did not record the file as stored, so the same bytes are imported
  // here as new instead of being answered with a notice.
  EXPECT_EQ(Import(), u"");
  EXPECT_EQ(Rows(u"stock", u"item"), std::vector<std::string>{"new"});
  db_.Execute(u"INSERT INTO " + T(u"stock") + u" VALUES ('other')");
  // The same file was stored already: only a forced import runs it again.
  EXPECT_EQ(ImportAgain(), std::u16string(kRestoreFailed) + u"error:when update table:" +
                               T(u"stock") + u"\nthere are 2duplicate data");
}

// The skipped rows still have to be read past, or the sales section after them would not be found.
// The import as a whole counts as a success.
TEST_P(ImportTest, RowsOfAnUnknownOperationAreSkipped) {
  CreateStock();
  CreateSales();
  WriteSchema(StockSchema(u"append") + SalesSchema(u"insert"));
  DataFileBuilder data;
  data.Section(T(u"stock")).Row().Varchar(u"rope");
  data.Section(T(u"sales"));
  SalesRow(data, 1, u"A1", 1.0);
  WriteData(data);
  EXPECT_EQ(Import(), u"");
  EXPECT_EQ(Rows(u"stock", u"item"), std::vector<std::string>{});
  EXPECT_EQ(Sales().size(), 1u);
}

TEST_P(ImportTest, ARefusedRowRollsBackEveryEarlierTable) {
  CreateStock();
  CreateSales();
  SeedSales({u"1,'A1',1.0,'2004-01-01 00:00:00'"});
  WriteSchema(StockSchema() + SalesSchema(u"insert"));
  DataFileBuilder data;
  data.Section(T(u"stock")).Row().Varchar(u"rope");
  data.Section(T(u"sales"));
  SalesRow(data, 2, u"B2", 2.0);
  SalesRow(data, 1, u"A1", 9.0);  // the primary key refuses it
  WriteData(data);
  const std::u16string error = Import();
  const std::u16string prefix = std::u16string(kRestoreFailed) + u"error:";
  EXPECT_EQ(error.substr(0, prefix.size()), prefix) << ToUtf8(error);
  // The refusal's wording differs between engines, so only its presence is checked: beyond the
  // prefix there must be the closing newline and at least one more character.
  EXPECT_GT(error.size(), prefix.size() + 1);
  EXPECT_EQ(error.back(), u'\n');
  EXPECT_EQ(Rows(u"stock", u"item"), std::vector<std::string>{});
  EXPECT_EQ(Sales(), std::vector<std::string>{"1|A1|1|2004-01-01 00:00:00"});
}

// Enough rows that the inserts of one table are sent in several batches.
constexpr int32_t kManyRows = 700;

// The refused key 450 lies well inside the 700 rows, with good rows before and after it. Rows
// already sent must be undone, and the error has to reach the caller although the rows are not
// sent one at a time.
TEST_P(ImportTest, ARefusedRowAmongManyFailsTheImportWithTheDatabasesTextAndKeepsNothing) {
  CreateStock();
  CreateSales();
  SeedSales({u"450,'K450',1.0,'2004-01-01 00:00:00'"});
  WriteSchema(StockSchema() + SalesSchema(u"insert"));
  DataFileBuilder data;
  data.Section(T(u"stock")).Row().Varchar(u"rope");
  data.Section(T(u"sales"));
  for (int32_t id = 1; id <= kManyRows; ++id) {
    SalesRow(data, id, u"K" + FromUtf8(std::to_string(id)), id * 0.5);  // 450 is refused
  }
  WriteData(data);
  const std::u16string error = Import();
  const std::u16string prefix = std::u16string(kRestoreFailed) + u"error:";
  EXPECT_EQ(error.substr(0, prefix.size()), prefix) << ToUtf8(error);
  // Once a statement fails, PostgreSQL answers later ones in the same transaction with a general
  // message about the aborted transaction. Looking for the unique violation's own words makes sure
  // that the first error is the one reported.
  const std::u16string own = Postgres() ? u"duplicate key value" : u"UNIQUE constraint failed";
  EXPECT_NE(error.find(own), std::u16string::npos) << ToUtf8(error);
  EXPECT_EQ(error.back(), u'\n');
  EXPECT_EQ(Rows(u"stock", u"item"), std::vector<std::string>{});
  EXPECT_EQ(Sales(), std::vector<std::string>{"450|K450|1|2004-01-01 00:00:00"});
}

// Keys 3 and 600 exist beforehand, so updates fall among the inserts. The date moves with id % 7
// and the amount with id, so values that ended up in a neighbouring row would show.
TEST_P(ImportTest, ManyInsertedAndUpdatedRowsReadBackAsStored) {
  CreateSales();
  SeedSales({u"3,'K3',1.0,'2004-01-01 00:00:00'", u"600,'K600',1.0,'2004-01-01 00:00:00'"});
  WriteSchema(SalesSchema(u"update_insert"));
  DataFileBuilder data;
  data.Section(T(u"sales"));
  std::vector<std::string> expected;
  for (int32_t id = 1; id <= kManyRows; ++id) {
    const std::string shop = "K" + std::to_string(id);
    const double soldAt = kMarch5Noon + id % 7;
    SalesRow(data, id, FromUtf8(shop), id * 0.25, soldAt);
    // Every tenth key comes again later in the file and updates the row inserted before.
    const double amount = id % 10 == 0 ? id * 2.0 : id * 0.25;
    // The texts are made with the same Value conversion that Rows reads through, so number
    // formatting cannot cause a difference. For id 20 the file first brings 5 and later 40, and 40
    // is expected.
    expected.push_back(std::to_string(id) + "|" + shop + "|" +
                       ToUtf8(Value::Double(amount).ToText()) + "|" +
                       ToUtf8(Value::Date(soldAt).ToText()));
  }
  // The date has to be the one from the first pass, since the update writes it again and the
  // expected rows were built with it.
  for (int32_t id = 10; id <= kManyRows; id += 10) {
    SalesRow(data, id, u"K" + FromUtf8(std::to_string(id)), id * 2.0, kMarch5Noon + id % 7);
  }
  WriteData(data);
  EXPECT_EQ(Import(), u"");
  // Rows sorts as byte strings, where "10|" comes before "1|" because the bar is greater than a
  // digit. The order of the ids would not match.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Sales(), expected);
}

TEST_P(ImportTest, FileFormatErrorsStoreNothing) {
  CreateStock();
  CreateSales();
  WriteSchema(StockSchema() + SalesSchema(u"insert"));
  const std::u16string wrong = std::u16string(kRestoreFailed) + u"error:the datafile format is wrong\n";
  struct Case {
    const char* what;
    std::string bytes;
    std::u16string expected;
  };
  // A good stock row comes first, so the error in the second section arises after "rope" has been
  // read, and the empty stock table then shows that it was not kept.
  auto stockThen = [&](const std::u16string& second) {
    DataFileBuilder data;
    data.Section(T(u"stock")).Row().Varchar(u"rope");
    data.Section(second);
    SalesRow(data, 1, u"A1", 1.0);
    return data.Bytes();
  };
  DataFileBuilder extra;
  // Both tables of the schema are served in full before the third section appears, so what is
  // refused is the surplus section and not a wrong name.
  extra.Section(T(u"stock")).Row().Varchar(u"rope").Section(T(u"sales"));
  SalesRow(extra, 1, u"A1", 1.0);
  extra.Section(u"more").Row().Varchar(u"x");
  DataFileBuilder shortRow;
  // The first word, low byte first, announces a row of 32 bytes, but only two follow. The length 6
  // must be given because the literal contains zero bytes, at which a string built from the
  // pointer alone would end.
  shortRow.Section(T(u"stock")).Row().Varchar(u"rope").Raw(std::string("\x20\0\0\0ab", 6));
  DataFileBuilder shortName;
  // The zero word opens a section, and the file ends two bytes into its name.
  shortName.Raw(std::string(4, '\0') + "st");
  DataFileBuilder overlong;  // the varchar claims more bytes than its row holds
  // The row length 6 is right: four bytes of varchar length and two of text. The varchar length
  // says 64, so the fault lies inside the row and is not caught by the check on the row length.
  overlong.Section(T(u"stock")).Raw(std::string("\x06\0\0\0\x40\0\0\0ab", 10));
  const Case cases[] = {
      {"empty file", "", wrong},
      {"first word not 0", std::string("\x01\0\0\0", 4) + stockThen(T(u"sales")), wrong},
      {"extra section", extra.Bytes(), wrong},
      {"different table", stockThen(u"other"),
       std::u16string(kRestoreFailed) + u"error:different table \n source is other\n target is" +
           T(u"sales") + u"\n"},
      {"short row", shortRow.Bytes(),
       std::u16string(kRestoreFailed) + u"error:when read data from file\n"},
      {"short name", shortName.Bytes(),
       std::u16string(kRestoreFailed) +
           u"error:the datafile format is wrong: a table name is cut short\n"},
      {"overlong value", overlong.Bytes(),
       std::u16string(kRestoreFailed) +
           u"error:the datafile format is wrong: a row is shorter than its fields\n"},
  };
  // The tables are not emptied between cases, so each case also depends on the ones before it
  // having stored nothing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(site_.Path("harbor.dat"), c.bytes);
    EXPECT_EQ(Import(), c.expected);
    EXPECT_EQ(Rows(u"stock", u"item"), std::vector<std::string>{});
    EXPECT_EQ(Sales(), std::vector<std::string>{});
  }
}

// The schema names two tables and the file brings only the first. Missing sections at the end are
// accepted, whereas a surplus one is refused.
TEST_P(ImportTest, AFileWithFewerSectionsLeavesTheOtherTablesAlone) {
  CreateStock();
  CreateSales();
  WriteSchema(StockSchema() + SalesSchema(u"insert"));
  DataFileBuilder data;
  data.Section(T(u"stock"));  // a last table without rows: marker and name only
  WriteData(data);
  EXPECT_EQ(Import(), u"");
  EXPECT_EQ(Rows(u"stock", u"item"), std::vector<std::string>{});
}

// Each step takes away one more thing the import needs and later steps do not put it all back, so
// their order matters. The data file is already gone when the schema file is removed, yet the
// schema is what gets reported, which shows that it is read first.
TEST_P(ImportTest, NodeAndSiteChecksComeFirst) {
  CreateSales();
  WriteSchema(SalesSchema(u"insert"));
  DataFileBuilder data;
  data.Section(T(u"sales"));
  SalesRow(data, 1, u"A1", 1.0);
  WriteData(data);
  Harborgate gate;
  std::u16string error;
  // Node names are matched with their case: "harbor" is not the node "Harbor".
  gate.ParseDataToStore(-1, u"harbor", u"ann", error);
  EXPECT_EQ(error, u"error: no this node:harbor");

  WriteSite(u"forbidden");
  EXPECT_EQ(Import(), u"error:now the service is forbidden at this node:Harbor");
  WriteSite(u"active", false);
  EXPECT_EQ(Import(), u"error:no database information at serverHarbor");
  WriteSite(u"active");
  std::filesystem::remove(site_.Path("harbor.dat"));
  const std::u16string missing = Import();
  const std::u16string prefix = std::u16string(kRestoreFailed) + u"error:when open data file." +
                                site_.PathText("harbor.dat") + u"error:";
  EXPECT_EQ(missing.substr(0, prefix.size()), prefix);
  std::filesystem::remove(site_.Path("harbor.shm"));
  const std::u16string noSchema = Import();
  // The first 27 characters are exactly the quoted text. What follows gives the cause and is left
  // out of the comparison, as in the check on the missing data file above.
  EXPECT_EQ(noSchema.substr(0, 27), u"error: when initial schemae");
  std::filesystem::remove(site_.Path("quaycfg.app"));
  Mutex lock;
  ServerFile unloadable(lock);
  std::u16string direct;
  // The call bypasses Harborgate, whose logging failure would replace this text, as the next check
  // shows. The quay:: is required because inside a test the plain name Import means the fixture's
  // method. Here a failure is also returned as -1.
  EXPECT_EQ(quay::Import(unloadable).ImportDataFile(u"Harbor", u"ann", direct), -1);
  EXPECT_EQ(direct.substr(0, 35), u"error:when initialize server\nerror:");
  // Without a loaded server file the log cannot be written, and its message replaces all.
  EXPECT_EQ(Import(),
            u"error:serious error no chance to log as server file not initialized properly");
  EXPECT_EQ(Sales(), std::vector<std::string>{});
}

// No schema file, data file or table is created, so each message also shows that the settings are
// checked before anything is opened.
TEST_P(ImportTest, MissingNodeSettingsAreNamed) {
  struct Case {
    const char16_t* dropped;
    std::u16string expected;
  } cases[] = {
      {u"schemafileex", u"error:no schemafile information at this nodeHarbor"},
      {u"datafileex", u"error:no datafile information at this nodeHarbor"},
      {u"status", u"error:no status information at this nodeHarbor"},
  };
  for (const Case& c : cases) {
    Settings node = {{u"schemafileex", site_.PathText("harbor.shm")},
                     {u"datafileex", site_.PathText("harbor.dat")},
                     {u"status", u"active"}};
    // The node's settings are spelled out in full above and exactly one is taken away, so each
    // message can come only from the missing one.
    std::erase_if(node, [&](const auto& kv) { return kv.first == c.dropped; });
    site_.WriteServerFile({{u"connect", connect_}, {u"logfile", site_.PathText("transfer.log")}},
                          {{u"Harbor", node}});
    EXPECT_EQ(Import(), c.expected);
  }
}

// The import under -1 leaves both transfers open. The one under a cookie ends that transfer alone,
// and does so even though the file was stored before and only a notice comes back.
TEST_P(ImportTest, ParseDataToStoreEndsTheTransferOfItsCookie) {
  CreateSales();
  WriteSchema(SalesSchema(u"insert"));
  DataFileBuilder data;
  data.Section(T(u"sales"));
  WriteData(data);
  Harborgate gate;
  int32_t kept = 0, ended = 0;
  gate.InitialSchema(u"Harbor", u"ann", kept);
  gate.InitialSchema(u"Harbor", u"ann", ended);
  std::u16string error;
  EXPECT_EQ(gate.ParseDataToStore(-1, u"Harbor", u"ann", error), 0);
  EXPECT_EQ(gate.cookies().size(), 2u);
  EXPECT_EQ(gate.ParseDataToStore(ended, u"Harbor", u"ann", error), 0);
  // The same file again: stored once, and the second import says so.
  EXPECT_TRUE(error.starts_with(u"notice:this data file was imported before (")) << ToUtf8(error);
  EXPECT_TRUE(gate.cookies().Contains(kept));
  EXPECT_FALSE(gate.cookies().Contains(ended));
}

// The site's history learns each table's rows from the import itself, once, under the
// transfer's cookie; an import that stored nothing leaves no report.
TEST_P(ImportTest, TheImportReportsWhatEachTableTookOnceUnderItsCookie) {
  CreateSales(false);
  CreateStock();
  SeedSales({u"1,'A1',1.0,'2004-01-01 00:00:00'"});
  WriteSchema(SalesSchema(u"update_insert") + StockSchema());
  DataFileBuilder data;
  data.Section(T(u"sales"));
  SalesRow(data, 1, u"A1", 10.0);  // updated
  SalesRow(data, 5, u"E5", 50.0);  // inserted
  SalesRow(data, 5, u"E5", 55.0);  // updates the row just inserted
  data.Section(T(u"stock"));
  data.Row().Varchar(u"figs");
  WriteData(data);
  Harborgate gate;
  int32_t cookie = 0;
  gate.InitialSchema(u"Harbor", u"ann", cookie);
  std::u16string error;
  gate.ParseDataToStore(cookie, u"Harbor", u"ann", error);
  ASSERT_EQ(error, u"");
  std::vector<ImportedTable> tables;
  ASSERT_TRUE(gate.TakeImportedTables(cookie, &tables));
  ASSERT_EQ(tables.size(), 2u);
  // The tables are reported in schema order. Each row read counts once as inserted or updated: of
  // the three sales rows, 5/E5 is inserted and then updated, and 1/A1 is updated, giving 1 and 2.
  EXPECT_EQ(tables[0].table, T(u"sales"));
  EXPECT_EQ(tables[0].read, 3);
  EXPECT_EQ(tables[0].inserted, 1);
  EXPECT_EQ(tables[0].updated, 2);
  EXPECT_EQ(tables[1].table, T(u"stock"));
  EXPECT_EQ(tables[1].read, 1);
  EXPECT_EQ(tables[1].inserted, 1);
  EXPECT_EQ(tables[1].updated, 0);
  EXPECT_FALSE(gate.TakeImportedTables(cookie, &tables));  // handed out once

  // The same file again stores nothing (a notice), and a failed import stores nothing.
  gate.InitialSchema(u"Harbor", u"ann", cookie);
  gate.ParseDataToStore(cookie, u"Harbor", u"ann", error);
  EXPECT_TRUE(error.starts_with(u"notice:")) << ToUtf8(error);
  EXPECT_FALSE(gate.TakeImportedTables(cookie, &tables));
  DataFileBuilder refused;
  refused.Section(T(u"sales"));
  // This row is good and is read before the wrong section, so the report must be dropped although
  // the sales table had already taken something.
  SalesRow(refused, 7, u"G7", 70.0);
  refused.Section(u"more").Row().Varchar(u"x");  // no such section: nothing is stored
  WriteData(refused);
  // The import before ended its transfer, so a new cookie is drawn for this one.
  gate.InitialSchema(u"Harbor", u"ann", cookie);
  gate.ParseDataToStore(cookie, u"Harbor", u"ann", error);
  EXPECT_TRUE(error.starts_with(kRestoreFailed)) << ToUtf8(error);
  EXPECT_FALSE(gate.TakeImportedTables(cookie, &tables));
}

TEST_P(ImportTest, ALoneSurrogateIsStoredAsTheReplacementCharacterAndFoundAgain) {
  Create(u"notes", {{u"code", u"char"}, {u"note", u"varchar"}});
  WriteSchema(u"table=" + T(u"notes") + u",update_insert:" + T(u"notes") + u",update_insert\r\n"
              u"field=code,char,3,key,:code,char,3,key,\r\n"
              u"field=note,varchar,50,,:note,varchar,50,,\r\n");
  // An older writer cut a pair in two: a high half alone, a low half alone.
  const std::u16string code{u'a', static_cast<char16_t>(0xD83D)};
  const std::u16string note{u'x', static_cast<char16_t>(0xDE00), u'y'};
  DataFileBuilder data;
  data.Section(T(u"notes")).Row().Char(code, 3).Varchar(note);
  WriteData(data);
  EXPECT_EQ(Import(), u"");
  // EF BF BD is the UTF-8 form of U+FFFD, one for each lone half. A hex escape runs on through
  // every hex digit after it, so the literal works only because a bar and a y follow; a letter
  // from a to f there would need the string split.
  const std::vector<std::string> stored{"a\xEF\xBF\xBD|x\xEF\xBF\xBDy"};
  EXPECT_EQ(Rows(u"notes", u"code,note"), stored);
  // The stored key is found again by the same file: updated, not inserted a second time.
  EXPECT_EQ(ImportAgain(), u"");
  EXPECT_EQ(Rows(u"notes", u"code,note"), stored);
}

TEST_P(ImportTest, DatesArriveTheSameOnBothEnginesToTheMillisecond) {
  CreateSales();
  WriteSchema(SalesSchema(u"insert"));
  DataFileBuilder data;
  data.Section(T(u"sales"));
  // The last part is in microseconds. So far from the epoch a day count in a double moves in steps
  // of about one microsecond, so .999 is not held exactly, and the expected text needs rounding to
  // the millisecond rather than cutting off.
  SalesRow(data, 1, u"A1", 1.5, OleDateFromParts({2099, 12, 31, 23, 59, 59, 999000}));
  SalesRow(data, 2, u"A1", 1.5, OleDateFromParts({2004, 3, 5, 12, 0, 0, 250000}));
  SalesRow(data, 3, u"A1", 1.5, kMarch5Noon);
  SalesRow(data, 4, u"A1", 1.5, OleDateFromParts({100, 1, 1, 0, 0, 0, 0}));
  WriteData(data);
  EXPECT_EQ(Import(), u"");
  // The cast makes the engine itself write the date, so a difference in what is stored cannot be
  // hidden by the conversion in Value. Trailing zeros of the fraction are dropped (.250 reads
  // .25), and the year keeps four digits.
  EXPECT_EQ(Rows(u"sales", u"sale_id, CAST(sold_at AS text)"),
            (std::vector<std::string>{"1|2099-12-31 23:59:59.999", "2|2004-03-05 12:00:00.25",
                                      "3|2004-03-05 12:00:00", "4|0100-01-01 00:00:00"}));
}

// A changes file's deleted keys: a mirror table deletes them by its key fields within its
// target conditions, a key that is not there deletes nothing, and any other table or any
// file without the changes header refuses them and stores nothing.
TEST_P(ImportTest, DeletedKeysAreTakenOnlyByAMirrorTableOfAChangesFile) {
  CreateSales();
  const std::vector<std::u16string> seed = {u"1,'A1',5.0,'2004-01-01 00:00:00'",
                                            u"2,'B2',6.0,'2004-01-01 00:00:00'",
                                            u"3,'C3',-1.0,'2004-01-01 00:00:00'"};
  const std::vector<std::string> seeded = {"1|A1|5|2004-01-01 00:00:00",
                                           "2|B2|6|2004-01-01 00:00:00",
                                           "3|C3|-1|2004-01-01 00:00:00"};
  struct Case {
    const char* what;
    const char16_t* operation;
    bool changesHeader;
    bool extraKeyByte;
    std::u16string expected;  // the import's text; empty: stored
  };
  const std::u16string table = T(u"sales");
  const Case cases[] = {
      {"mirror", u"mirror", true, false, u""},
      {"not mirror", u"update_insert", true, false,
       std::u16string(kRestoreFailed) + u"error:the data file deletes rows of table " + table +
           u", whose operation is not mirror\n"},
      {"no changes header", u"mirror", false, false,
       std::u16string(kRestoreFailed) +
           u"error:the datafile format is wrong: a row length is negative\n"},
      {"key of other fields", u"mirror", true, true,
       std::u16string(kRestoreFailed) + u"error:the datafile format is wrong: a deleted key of "
                                        u"table " +
           table + u" does not match its key fields\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The first case stores changes, so every case starts again from the same three rows.
    db_.Execute(u"DELETE FROM " + table);
    SeedSales(seed);
    // The condition on the central side this time.
    std::u16string schema = SalesSchema(c.operation);
    const std::u16string amount = u"field=amount,double,8,,:amount,double,8,,amount>0";
    // The condition moves from the node's half of the line to the central half. The searched text
    // must match the line in SalesSchema exactly; if that line changes, find returns npos and
    // replace throws.
    schema.replace(schema.find(amount), amount.size(),
                   u"field=amount,double,8,,amount>0:amount,double,8,,");
    WriteSchema(schema);
    DataFileBuilder data;
    if (c.changesHeader) data.Changes();
    data.Section(table);
    SalesRow(data, 4, u"D4", 1.0);
    for (const std::u16string shop : {u"A1", u"C3", u"Z9"}) {
      // A deleted key holds the key fields alone, in schema order: the id and the shop at its full
      // width of 20. Z9 gets id 9, which is not in the table.
      data.Deleted().Int(shop == u"A1" ? 1 : shop == u"C3" ? 3 : 9).Char(shop, 20);
      // One surplus byte makes the key longer than an int and a char of 20 together, so it can no
      // longer be read as this table's key.
      if (c.extraKeyByte) data.Byte(0);
    }
    WriteData(data);
    // 2/B2 is not mentioned in the file and must survive: a mirror table given a changes file
    // removes only the keys listed as deleted, not every row that is absent.
    EXPECT_EQ(Import(), c.expected);
    if (c.expected.empty()) {
      // C3 lies outside the target condition (amount>0): the node's delete does not reach it.
      EXPECT_EQ(Sales(), (std::vector<std::string>{"2|B2|6|2004-01-01 00:00:00",
                                                   "3|C3|-1|2004-01-01 00:00:00",
                                                   "4|D4|1|2004-03-05 12:00:00"}));
    } else {
      EXPECT_EQ(Sales(), seeded);
    }
  }
}

// Both engines run the same tests, so an expected text that differs between them has to be chosen
// with Postgres() inside the test. The PostgreSQL half is skipped when its environment variable is
// not set.
INSTANTIATE_TEST_SUITE_P(Engines, ImportTest,
                         ::testing::Values(&quay::testing::SqliteKind(),
                                           &quay::testing::PostgresKind()),
                         quay::testing::BackendName);

}  // namespace
}  // namespace quay
