// quayctl tables: the central tables of a node made from its schema file, on a real SQLite
// file and the test PostgreSQL server; the import then stores into them.
#include "tools/quayctl_tables.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "server/test_site.h"
#include "shared/db/connection.h"
#include "shared/db/db_error.h"
#include "shared/db/recordset.h"
#include "shared/text.h"
#include "testing/status_assert.h"
#include "testing/test_env.h"
#include "tools/quayctl_commands.h"
#include "tools/quayctl_test_support.h"

namespace quay::quayctl {
namespace {

using quay::testing::DataFileBuilder;
using quay::testing::SiteFolder;
using quay::testing::Utf16FileBytes;
using quay::testing::WriteFile;

// The whole part counts days and the fraction is the time of day, so .5 is noon and the
// kMarch5Noon + 1 in WriteData is noon of the next day.
constexpr double kMarch5Noon = 38051.5;  // 2004-03-05 12:00:00

// No field here is marked key, so the single CREATE TABLE is the whole result and an index
// statement after it would fail the comparison. The "?" on int64?, timestamp? and int? leaves no
// trace in the columns: they carry no NOT NULL, and neither do dec and flag, which lack the mark.
TEST(CreateTableStatements, TheExactTypesGetColumnsThatKeepTheirValues) {
  SchemaSet schema(1);
  schema[0].name = u"exact";
  schema[0].fields = {{u"", u"", 8, u"int64?", u"big"},
                      {u"", u"", 38, u"decimal", u"dec"},
                      {u"", u"", 1, u"bool", u"flag"},
                      {u"", u"", 8, u"timestamp?", u"at"},
                      {u"", u"", 4, u"int?", u"n"}};
  // SQLite derives a column's affinity from words in its type name. DECIMAL alone would give
  // NUMERIC affinity, which can turn a long decimal into a floating-point number of about 15
  // digits; the word TEXT in "DECIMAL TEXT" gives TEXT affinity, so a decimal stored as text keeps
  // its digits. The field's length of 38 appears in none of the three statements: MariaDB gets
  // DECIMAL(65,30) regardless.
  const struct {
    Engine engine;
    const char* statement;
  } cases[] = {
      {Engine::SQLite,
       "CREATE TABLE exact (big BIGINT, dec DECIMAL TEXT, flag BOOLEAN, at TIMESTAMP, n INTEGER)"},
      {Engine::PostgreSQL,
       "CREATE TABLE exact (big bigint, dec numeric, flag boolean, at timestamp, n integer)"},
      {Engine::MariaDB,
       "CREATE TABLE exact (big BIGINT, dec DECIMAL(65,30), flag BOOLEAN, at DATETIME(6), n INT)"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> statements;
    ASSERT_TRUE(testing::IsOk(CreateTableStatements(schema, c.engine, statements)));
    EXPECT_EQ(statements, std::vector<std::string>{c.statement});
  }
}

// sales has two key fields and stock has none, so three statements are expected. The index on
// sales comes right after its CREATE TABLE, because it can only be made on an existing table, and
// it lists the key fields in schema order.
TEST(CreateTableStatements, EachEngineGetsItsColumnTypesAndAKeyIndex) {
  SchemaSet schema(2);
  schema[0].name = u"sales";
  schema[0].fields = {{u"key", u"", 4, u"int", u"sale_id"},
                      {u"key", u"", 20, u"char", u"shop"},
                      {u"", u"", 8, u"double", u"amount"},
                      {u"", u"", 8, u"date", u"sold_at"}};
  // One dot is accepted in a table name, and the name goes into the statement unchanged. The
  // refusal test below shows that two dots are not.
  schema[1].name = u"central.stock";
  // The length decides the type of a varchar: 50 stays in the column type, while 0 gives the
  // engine's unbounded text type (TEXT, text or LONGTEXT).
  schema[1].fields = {{u"", u"", 50, u"varchar", u"item"},
                      {u"", u"", 0, u"varchar", u"note"},
                      {u"", u"", 0, u"blob", u"picture"}};
  // MariaDB's plain DATETIME drops fractions of a second, so a date field gets DATETIME(6) there,
  // which keeps six digits of them.
  struct {
    Engine engine;
    std::vector<std::string> statements;
  } cases[] = {
      {Engine::SQLite,
       {"CREATE TABLE sales (sale_id INTEGER, shop char(20), amount REAL, sold_at DATETIME)",
        "CREATE UNIQUE INDEX sales_key ON sales (sale_id, shop)",
        "CREATE TABLE central.stock (item varchar(50), note TEXT, picture BLOB)"}},
      {Engine::PostgreSQL,
       {"CREATE TABLE sales (sale_id integer, shop char(20), amount double precision, sold_at "
        "timestamp)",
        "CREATE UNIQUE INDEX sales_key ON sales (sale_id, shop)",
        "CREATE TABLE central.stock (item varchar(50), note text, picture bytea)"}},
      {Engine::MariaDB,
       {"CREATE TABLE sales (sale_id INT, shop CHAR(20), amount DOUBLE, sold_at DATETIME(6))",
        "CREATE UNIQUE INDEX sales_key ON sales (sale_id, shop)",
        "CREATE TABLE central.stock (item VARCHAR(50), note LONGTEXT, picture LONGBLOB)"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> statements;
    ASSERT_TRUE(testing::IsOk(CreateTableStatements(schema, c.engine, statements)));
    EXPECT_EQ(statements, c.statements);
  }
}

// Names go into the statements without quotes, so a space, a semicolon or a leading digit would
// change or break the SQL. A field name may hold no dot at all, unlike a table name. A char of
// length 0 is refused, although a varchar of length 0 has a type.
TEST(CreateTableStatements, RefusesNamesAndTypesItCannotWrite) {
  struct {
    std::u16string table;
    FieldDef field;
    std::string error;
  } cases[] = {
      {u"sales; DROP TABLE x", {u"", u"", 4, u"int", u"a"}, "table \"sales; DROP TABLE x\": not a"},
      {u"1sales", {u"", u"", 4, u"int", u"a"}, "table \"1sales\": not a plain SQL name"},
      {u"a.b.c", {u"", u"", 4, u"int", u"a"}, "table \"a.b.c\": not a plain SQL name"},
      {u"sales", {u"", u"", 4, u"int", u"sold at"}, "table sales, field \"sold at\": not a"},
      {u"sales", {u"", u"", 4, u"int", u"s.a"}, "table sales, field \"s.a\": not a"},
      {u"sales", {u"", u"", 4, u"text", u"a"}, "table sales, field a: the type \"text\" with"},
      {u"sales",
       {u"", u"", 0, u"char", u"a"},
       "table sales, field a: the type \"char\" with "
       "length 0 has no column type"},
  };
  // Each case gets a schema of one table with one field, so the name or type under test is the
  // only thing that can be refused.
  for (const auto& c : cases) {
    SchemaSet schema(1);
    schema[0].name = c.table;
    schema[0].fields = {c.field};
    std::vector<std::string> statements;
    const Status made = CreateTableStatements(schema, Engine::SQLite, statements);
    EXPECT_FALSE(made.ok());
    // rfind with position 0 can match only at the start, so this compares the beginning of the
    // message and the cases need not spell out the rest. The tests below use the same idiom.
    EXPECT_EQ(made.message().rfind(c.error, 0), 0u) << made.message();
  }
  // A table without fields is an error of its own: SQLite has no table without columns, so there
  // is no statement to write.
  SchemaSet empty(1);
  empty[0].name = u"sales";
  std::vector<std::string> statements;
  const Status made = CreateTableStatements(empty, Engine::SQLite, statements);
  EXPECT_FALSE(made.ok());
  EXPECT_EQ(made.message(), "table sales: no fields");
}

// Gives each test one central database on the engine under test, a schema file for the tables
// sales and stock, and a server file whose node Harbor leads to both. The commands and the
// fixture's own connections use the same connect string, so the tests can inspect what the
// commands did.
class TablesTest : public ::testing::TestWithParam<Engine> {
 protected:
  // PostgreSQL and MariaDB need a running server, so their tests are skipped where the environment
  // variable is not set. SQLite needs only a file in the site folder. connect_ must be set before
  // DropTables opens it.
  void SetUp() override {
    if (GetParam() == Engine::PostgreSQL) {
      if (!quay::testing::HaveEnv("QUAY_TEST_PG")) GTEST_SKIP();
      connect_ = FromUtf8(quay::testing::PostgresConnectString());
    } else if (GetParam() == Engine::MariaDB) {
      if (!quay::testing::HaveEnv("QUAY_TEST_MARIADB")) GTEST_SKIP();
      connect_ = FromUtf8(quay::testing::MariaDbConnectString());
    } else {
      WriteFile(site_.Path("central.db"), "");  // an empty file is an empty database
      connect_ = u"Provider=SQLite;Data Source=" + site_.PathText("central.db") + u";";
    }
    // DropTables builds its names with T(), so the prefix has to be set first. Dropping here as
    // well as in TearDown clears anything an interrupted run left under the same names, which
    // would make --create fail.
    prefix_ = FromUtf8(quay::testing::TestTableName("tbl")) + u"_";
    DropTables();
    // On each line the target half stands before the colon and the source half after it. The
    // created table must therefore have a column shop, not shop_code. sales has a two-field key
    // and is updated by it; stock has no key and is only inserted into, so the tests see both
    // kinds of table.
    WriteFile(site_.Path("harbor.shm"),
              Utf16FileBytes(u"table=" + T(u"sales") + u",update_insert:" + T(u"sales") +
                             u",update_insert\r\n"
                             u"field=sale_id,int,4,key,:sale_id,int,4,key,\r\n"
                             u"field=shop,char,4,key,:shop_code,char,4,key,\r\n"
                             u"field=amount,double,8,,:amount,double,8,,amount>0\r\n"
                             u"field=sold_at,date,8,,:sold_at,date,8,,\r\n"
                             u"table=" +
                             T(u"stock") + u",insert:" + T(u"stock") +
                             u",insert\r\n"
                             u"field=item,varchar,50,,:item,varchar,50,,\r\n"
                             u"field=picture,blob,0,,:picture,blob,0,,\r\n"));
    // The tests pass the commands only the name Harbor, so the central connect string and the
    // node's files have to be found through this server file.
    site_.WriteServerFile({{u"connect", connect_}, {u"logfile", site_.PathText("transfer.log")}},
                          {{u"Harbor", site_.NodeSettings(u"active")}});
  }
  void TearDown() override { DropTables(); }

  std::u16string T(const std::u16string& base) const { return prefix_ + base; }
  // IF EXISTS lets this run whether or not a test made the tables. The name other is used only by
  // MissingCreatesEveryAbsentTableOrNone.
  void DropTables() {
    Connection db;
    db.Open(connect_);
    for (const char16_t* base : {u"sales", u"stock", u"other"})
      db.Execute(u"DROP TABLE IF EXISTS " + T(base));
  }
  // Writes the node's data file, with values in the order and types of the schema's source half.
  // Only the amount of sale 1 varies: importing 12.5 and then 13.5 shows whether the existing row
  // was updated or a second one added.
  void WriteData(double amount) {
    DataFileBuilder data;
    data.Section(T(u"sales"))
        .Row()
        .Int(1)
        .Char(u"A1", 4)
        .Double(amount)
        .Date(kMarch5Noon)
        .Row()
        .Int(2)
        .Char(u"A1", 4)
        .Double(7.25)
        .Date(kMarch5Noon + 1);
    // The explicit length 2 is needed because the first byte is zero: built from the bare literal,
    // the string would end there and be empty.
    data.Section(T(u"stock")).Row().Varchar(u"rope").Blob(std::string("\x00\xFF", 2));
    data.WriteTo(site_.Path("harbor.dat"));
  }
  // Runs a query on a connection of its own, so it sees what the commands committed, and returns
  // one text per row with the values joined by "|". Sale 1 with the amount 13.5 becomes "1|13.5";
  // a query without rows gives an empty vector.
  std::vector<std::string> Rows(const std::u16string& sql) {
    Connection db;
    db.Open(connect_);
    Recordset records;
    records.Open(sql, db, Recordset::CursorType::Static);
    std::vector<std::string> rows;
    for (; !records.IsEOF(); records.MoveNext()) {
      std::string row;
      for (size_t i = 0; i < records.Fields().Count(); ++i) {
        row += (i ? "|" : "") + ToUtf8(records.Fields().Item(i).Value().ToText());
      }
      rows.push_back(row);
    }
    return rows;
  }

  SiteFolder site_;
  std::u16string connect_;
  std::u16string prefix_;
};

// The steps build on each other: print, create, import twice, then create again over what exists.
// Their order matters, since each one checks the state the previous one left.
TEST_P(TablesTest, PrintsThenCreatesTablesTheImportStoresInto) {
  const Result printed = RunCommand(RunTables, {"Harbor"});
  ASSERT_EQ(printed.code, kExitOk) << printed.err;
  const std::string sales = ToUtf8(T(u"sales"));
  // The comparison stops after the first column's name because the type that follows differs
  // between engines: INTEGER, integer or INT.
  EXPECT_EQ(printed.out.rfind("CREATE TABLE " + sales + " (sale_id ", 0), 0u) << printed.out;
  EXPECT_NE(printed.out.find(";\nCREATE UNIQUE INDEX " + sales + "_key ON " + sales +
                             " (sale_id, shop);\n"),
            std::string::npos)
      << printed.out;
  // Printing created nothing.
  Connection probe;
  probe.Open(connect_);
  EXPECT_THROW(probe.Execute(u"SELECT * FROM " + T(u"sales")), DbError);

  const Result created = RunCommand(RunTables, {"--create", "Harbor"});
  ASSERT_EQ(created.code, kExitOk) << created.err;
  // --create prints the same statements as the plain command and then the summary, so the earlier
  // output serves as the expected start.
  EXPECT_EQ(created.out,
            printed.out + "created: 2 tables (" + sales + ", " + ToUtf8(T(u"stock")) + ")\n");

  // The import stores into them, and update_insert finds its rows by the key.
  WriteData(12.5);
  const Result imported = RunCommand(RunImport, {"Harbor"});
  ASSERT_EQ(imported.err, "");
  EXPECT_EQ(imported.out,
            "imported: 2 rows into " + sales + ", 1 row into " + ToUtf8(T(u"stock")) + "\n");
  // The second import carries the same keys with a new amount for sale 1. There must still be two
  // sales rows, the first now 13.5, as update_insert found them by key.
  WriteData(13.5);
  ASSERT_EQ(RunCommand(RunImport, {"Harbor"}).err, "");
  EXPECT_EQ(Rows(u"SELECT sale_id, amount FROM " + T(u"sales") + u" ORDER BY sale_id"),
            (std::vector<std::string>{"1|13.5", "2|7.25"}));
  // stock is in insert mode and has no key, so the same data imported twice leaves two equal rows.
  EXPECT_EQ(Rows(u"SELECT item, picture FROM " + T(u"stock")),
            (std::vector<std::string>{"rope|00ff", "rope|00ff"}));
  // The key's index refuses a second row with the same key.
  EXPECT_THROW(probe.Execute(u"INSERT INTO " + T(u"sales") + u" (sale_id, shop) VALUES (1, 'A1')"),
               DbError);

  // Creating again changes nothing: all tables or none.
  probe.Execute(u"DROP TABLE " + T(u"stock"));
  // sales still exists, so the command must fail, and stock, which it could have made, must stay
  // absent.
  const Result again = RunCommand(RunTables, {"Harbor", "--create"});
  EXPECT_EQ(again.code, kExitFailed);
  EXPECT_EQ(again.err.rfind("quayctl tables: nothing created: ", 0), 0u) << again.err;
  EXPECT_THROW(probe.Execute(u"SELECT * FROM " + T(u"stock")), DbError);
}

// A second node shares some of the first one's tables: --missing creates only the others and
// says of each existing table whether the import finds every column it writes.
TEST_P(TablesTest, MissingCreatesOnlyAbsentTablesAndChecksTheColumnsOfTheOthers) {
  const std::string sales = ToUtf8(T(u"sales"));
  const std::string stock = ToUtf8(T(u"stock"));
  Connection probe;
  probe.Open(connect_);
  // Unquoted upper-case names: the import's unquoted lower-case ones find them.
  probe.Execute(u"CREATE TABLE " + T(u"sales") + u" (SALE_ID integer, SHOP char(4))");

  const Result plain = RunCommand(RunTables, {"Harbor", "--create"});
  EXPECT_EQ(plain.code, kExitFailed);
  EXPECT_EQ(plain.err.rfind("quayctl tables: nothing created: ", 0), 0u) << plain.err;
  // The hint counts the tables that exist: sales was made above and stock was not, hence 1 of 2.
  EXPECT_NE(plain.err.find("\nquayctl tables: hint: 1 of 2 tables exist already (" + sales +
                           "); quayctl tables Harbor --create --missing creates only the "
                           "others\n"),
            std::string::npos)
      << plain.err;
  EXPECT_THROW(probe.Execute(u"SELECT * FROM " + T(u"stock")), DbError);

  // The order of the runs matters. The first creates stock beside the incomplete sales; the second
  // then finds both and has nothing left to create. Missing columns are reported on the normal
  // output with a successful exit code, and sales is not altered, so the second run names amount
  // and sold_at again.
  const struct {
    Args args;
    std::string out;
  } runs[] = {
      {{"Harbor", "--create", "--missing"},
       "exists: " + sales +
           ", but lacks the columns amount, sold_at (the import cannot store into it)\n"
           "created: " +
           stock + "\n"},
      {{"--missing", "--create", "Harbor"},
       "exists: " + sales +
           ", but lacks the columns amount, sold_at (the import cannot store into it)\n"
           "exists: " +
           stock + " (its columns match)\n"},
  };
  for (const auto& run : runs) {
    const Result r = RunCommand(RunTables, run.args);
    EXPECT_EQ(r.code, kExitOk) << r.err;
    EXPECT_EQ(r.out, run.out);
    EXPECT_EQ(r.err, "");
  }
  // The query succeeds, so stock is there with both columns, and it holds no rows because nothing
  // was imported.
  EXPECT_EQ(Rows(u"SELECT item, picture FROM " + T(u"stock")), std::vector<std::string>{});

  // Without --create there is nothing to leave out.
  EXPECT_EQ(RunCommand(RunTables, {"Harbor", "--missing"}).code, kExitUsage);
}

// --missing is all or nothing too: a table created before a later statement fails is gone.
TEST_P(TablesTest, MissingCreatesEveryAbsentTableOrNone) {
  Connection probe;
  probe.Open(connect_);
  probe.Execute(u"CREATE TABLE " + T(u"other") + u" (a integer)");
  if (GetParam() == Engine::MariaDB) {
    // MariaDB names indexes per table, and commits each CREATE TABLE by itself: a view that
    // cannot be read holds the name of stock, so that its CREATE fails after sales was made.
    probe.Execute(u"CREATE VIEW " + T(u"stock") + u" AS SELECT a FROM " + T(u"other"));
    // Without its base table the view stays in the catalog but cannot be read. That is also why
    // the SELECT from stock further down still throws on MariaDB, although the name is taken.
    probe.Execute(u"DROP TABLE " + T(u"other"));
  } else {
    // Another table's index holds the name of sales's key index.
    probe.Execute(u"CREATE INDEX " + T(u"sales") + u"_key ON " + T(u"other") + u" (a)");
  }
  const Result failed = RunCommand(RunTables, {"Harbor", "--create", "--missing"});
  EXPECT_EQ(failed.code, kExitFailed);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err.rfind("quayctl tables: nothing created: ", 0), 0u) << failed.err;
  EXPECT_THROW(probe.Execute(u"SELECT * FROM " + T(u"sales")), DbError);
  EXPECT_THROW(probe.Execute(u"SELECT * FROM " + T(u"stock")), DbError);

  // Takes the obstacle away so that the same command can succeed. DROP TABLE does not remove a
  // view, so MariaDB needs its own statement; on the other engines the index goes with its table.
  if (GetParam() == Engine::MariaDB) {
    probe.Execute(u"DROP VIEW " + T(u"stock"));
  } else {
    probe.Execute(u"DROP TABLE " + T(u"other"));
  }
  const Result created = RunCommand(RunTables, {"Harbor", "--create", "--missing"});
  EXPECT_EQ(created.code, kExitOk) << created.err;
  EXPECT_EQ(created.out,
            "created: " + ToUtf8(T(u"sales")) +
                " (with the unique index on its key)\ncreated: " + ToUtf8(T(u"stock")) + "\n");
  // The new table is empty, so both rows with the equal key are put into one INSERT. It can fail
  // only if the index really is unique.
  EXPECT_THROW(probe.Execute(u"INSERT INTO " + T(u"sales") +
                             u" (sale_id, shop) VALUES (1, 'A1'), (1, 'A1')"),
               DbError);
}

// The last argument names each instance after its engine, which shows up in test filters and
// reports; by default they would be numbered 0, 1 and 2. Test names must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Central, TablesTest,
                         ::testing::Values(Engine::SQLite, Engine::PostgreSQL, Engine::MariaDB),
                         [](const auto& info) {
                           return info.param == Engine::SQLite       ? "SQLite"
                                  : info.param == Engine::PostgreSQL ? "PostgreSQL"
                                                                     : "MariaDB";
                         });

// Each step removes the fault of the step before, so the command gets further each time: no server
// file, then no schema file, then a schema it cannot turn into tables, then an unknown provider.
TEST(TablesErrors, NameWhatIsMissing) {
  SiteFolder site;
  const std::string absent = std::string(": ") + std::strerror(ENOENT) + "\n";
  Result r = RunCommand(RunTables, {"Harbor"});
  EXPECT_EQ(r.code, kExitFailed);
  EXPECT_EQ(r.err.rfind("./quaycfg.app" + absent, 0), 0u) << r.err;

  const auto write = [&](const std::u16string& connect) {
    site.WriteServerFile({{u"connect", connect}}, {{u"Harbor", site.NodeSettings(u"active")}});
  };
  write(u"Provider=SQLite;Data Source=" + site.PathText("central.db") + u";");
  // An unknown node is refused from the server file alone. Harbor is found there, so the command
  // goes on to its schema file, which has not been written yet.
  struct {
    Args args;
    int code;
    std::string err;
  } cases[] = {
      {{"Elsewhere"}, kExitFailed, "error: no this node:Elsewhere\n"},
      {{"Harbor"}, kExitFailed, site.Path("harbor.shm").string() + absent},
      {{}, kExitUsage, ""},
      {{"Harbor", "--drop"}, kExitUsage, ""},
  };
  for (const auto& c : cases) {
    r = RunCommand(RunTables, c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
  }
  WriteFile(site.Path("harbor.shm"),
            Utf16FileBytes(u"table=t,insert:t,insert\r\nfield=a,text,0,,:a,text,0,,\r\n"));
  r = RunCommand(RunTables, {"Harbor"});
  EXPECT_EQ(r.err, site.Path("harbor.shm").string() +
                       ": table t, field a: the type \"text\" with length 0 has no column type\n");
  // harbor.shm still holds the type that was refused just above, yet the message is about the
  // provider, so the provider is checked before any statement is made.
  write(u"Provider=Oracle;Data Source=x;");
  r = RunCommand(RunTables, {"Harbor"});
  EXPECT_EQ(r.err,
            "quayctl tables: the central connect names the provider \"Oracle\"; the "
            "providers are SQLite, PostgreSQL and ODBC\n");
}

}  // namespace
}  // namespace quay::quayctl
