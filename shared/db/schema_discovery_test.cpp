// Discovery of tables and columns, run over a real SQLite file and the real PostgreSQL server:
// the proposed fields per declared type, keys from the primary key, names a schema cannot
// carry, and proposals that the extraction's own SELECT reads.
#include "shared/db/schema_discovery.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "shared/data_file.h"
#include "shared/db/connection.h"
#include "shared/db/db_error.h"
#include "shared/db/db_test_support.h"
#include "shared/db/recordset.h"
#include "shared/row_buffer.h"
#include "shared/schema_file.h"
#include "shared/text.h"
#include "testing/test_env.h"

namespace quay {
namespace {

using testing::DbFixture;

// One row pairs an engine and a declared spelling with the expected type and length. The engine is
// part of the input because one spelling can mean different things: a bare CHAR in SQLite gives
// varchar 4000, while a bare character in PostgreSQL gives char 1.
struct TypeCase {
  DbEngine engine;
  const char16_t* declared;
  const char16_t* type;
  int32_t length;
};

// Covers the plain mapping from a declared type to a field type and length. Spelling varies on
// purpose: lower case, blanks inside the parentheses, types of several words, an empty
// declaration. Unlisted types such as JSON, uuid and time expect varchar with the unbounded
// length.
TEST(SchemaDiscoveryProposal, DeclaredTypesMapToFieldTypes) {
  const int32_t kText = SchemaDiscovery::kUnboundedTextLength;
  // A number in parentheses becomes the length only for text and decimals: numeric(10,2) gives 10,
  // dropping the scale, but timestamp(3) still gives 8, since the 3 counts fraction digits and not
  // the field's size.
  const TypeCase cases[] = {
      {DbEngine::Sqlite, u"INTEGER", u"int", 4},
      {DbEngine::Sqlite, u"bigint", u"int64", 8},
      {DbEngine::Sqlite, u"BOOLEAN", u"bool", 1},
      {DbEngine::Sqlite, u"VARCHAR(50)", u"varchar", 50},
      {DbEngine::Sqlite, u"NVARCHAR( 12 )", u"varchar", 12},
      {DbEngine::Sqlite, u"TEXT", u"varchar", kText},
      {DbEngine::Sqlite, u"CHAR(5)", u"char", 5},
      {DbEngine::Sqlite, u"CHARACTER(20)", u"char", 20},
      {DbEngine::Sqlite, u"CHAR", u"varchar", kText},
      {DbEngine::Sqlite, u"DOUBLE", u"double", 8},
      {DbEngine::Sqlite, u"REAL", u"double", 8},
      {DbEngine::Sqlite, u"DECIMAL(10,2)", u"decimal", 10},
      {DbEngine::Sqlite, u"DECIMAL TEXT", u"decimal", 38},
      {DbEngine::Sqlite, u"NUMERIC", u"decimal", 38},
      {DbEngine::Sqlite, u"TIMESTAMP", u"timestamp", 8},
      {DbEngine::Sqlite, u"DATETIME", u"date", 8},
      {DbEngine::Sqlite, u"date", u"date", 8},
      {DbEngine::Sqlite, u"BLOB", u"blob", 50},
      {DbEngine::Sqlite, u"", u"blob", 50},
      {DbEngine::Sqlite, u"JSON", u"varchar", kText},
      {DbEngine::Postgres, u"integer", u"int", 4},
      {DbEngine::Postgres, u"smallint", u"int", 4},
      {DbEngine::Postgres, u"boolean", u"bool", 1},
      {DbEngine::Postgres, u"bigint", u"int64", 8},
      {DbEngine::Postgres, u"double precision", u"double", 8},
      {DbEngine::Postgres, u"numeric(10,2)", u"decimal", 10},
      {DbEngine::Postgres, u"numeric", u"decimal", 38},
      {DbEngine::Postgres, u"timestamp without time zone", u"timestamp", 8},
      {DbEngine::Postgres, u"timestamp(3) with time zone", u"timestamp", 8},
      {DbEngine::Postgres, u"date", u"date", 8},
      {DbEngine::Postgres, u"character varying(30)", u"varchar", 30},
      {DbEngine::Postgres, u"character varying", u"varchar", kText},
      {DbEngine::Postgres, u"character(8)", u"char", 8},
      {DbEngine::Postgres, u"character", u"char", 1},
      {DbEngine::Postgres, u"text", u"varchar", kText},
      {DbEngine::Postgres, u"bytea", u"blob", 50},
      {DbEngine::Postgres, u"uuid", u"varchar", kText},
      {DbEngine::Postgres, u"time without time zone", u"varchar", kText},
  };
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(ToUtf8(c.declared));
    // Passed as neither key nor nullable, so the type must come back without a NULL mark and with
    // an empty key flag. The marked types have their own test below.
    const FieldDef f = SchemaDiscovery::ProposeField(u"x", c.declared, false, false, c.engine);
    EXPECT_EQ(ToUtf8(f.type), ToUtf8(c.type));
    EXPECT_EQ(f.length, c.length);
    EXPECT_EQ(f.name, u"x");
    EXPECT_TRUE(f.keyFlag.empty());
    EXPECT_TRUE(f.condition.empty());
  }
  // The key flag follows the primaryKey argument alone; the declared type does not influence it.
  EXPECT_EQ(SchemaDiscovery::ProposeField(u"id", u"INTEGER", true, false, DbEngine::Sqlite).keyFlag,
            u"key");
}

// A column that may hold NULL gets the NULL mark only where its type cannot write a NULL
// without it; the older types keep their unmarked bytes, and a key never carries NULL.
TEST(SchemaDiscoveryProposal, NullableExactTypesGetTheNullMark) {
  // PostgreSQL's bigint appears three times to separate the two flags: nullable gives int64?, NOT
  // NULL gives int64, and a key reported as nullable still gives int64, so the key flag wins over
  // nullability.
  const struct {
    DbEngine engine;
    const char16_t* declared;
    bool primaryKey;
    bool nullable;
    const char16_t* type;
  } cases[] = {
      {DbEngine::Sqlite, u"BIGINT", false, true, u"int64?"},
      {DbEngine::Sqlite, u"DECIMAL(10,2)", false, true, u"decimal?"},
      {DbEngine::Sqlite, u"BOOLEAN", false, true, u"bool?"},
      {DbEngine::Sqlite, u"TIMESTAMP", false, true, u"timestamp?"},
      {DbEngine::Postgres, u"bigint", false, true, u"int64?"},
      {DbEngine::Postgres, u"numeric", false, true, u"decimal?"},
      {DbEngine::Postgres, u"boolean", false, true, u"bool?"},
      {DbEngine::Postgres, u"timestamp with time zone", false, true, u"timestamp?"},
      {DbEngine::Postgres, u"bigint", false, false, u"int64"},
      {DbEngine::Postgres, u"bigint", true, true, u"int64"},
      {DbEngine::Sqlite, u"INTEGER", false, true, u"int"},
      {DbEngine::Sqlite, u"CHAR(5)", false, true, u"char"},
      {DbEngine::Sqlite, u"TEXT", false, true, u"varchar"},
      {DbEngine::Sqlite, u"REAL", false, true, u"double"},
      {DbEngine::Sqlite, u"DATETIME", false, true, u"date"},
      {DbEngine::Postgres, u"bytea", false, true, u"blob"},
  };
  for (const auto& c : cases) {
    // The same declared type occurs with different flags, so the trace adds them; the spelling
    // alone would not tell which row failed.
    SCOPED_TRACE(ToUtf8(c.declared) + (c.primaryKey ? " key" : "") +
                 (c.nullable ? " nullable" : ""));
    EXPECT_EQ(
        ToUtf8(SchemaDiscovery::ProposeField(u"x", c.declared, c.primaryKey, c.nullable, c.engine)
                   .type),
        ToUtf8(c.type));
  }
}

// NameProblem answers with a reason or an empty string, so the table records only whether a name
// is carried. The same name can get different answers by engine (Sales) and by use as a table or a
// column (the long name).
TEST(SchemaDiscoveryProposal, NamesASchemaCannotCarry) {
  struct Case {
    const char16_t* name;
    DbEngine engine;
    bool table;
    bool carried;
  };
  // 129 characters is too long for a table name but accepted for a column, so the length limit
  // tested here applies to tables only. The string must outlive the cases, which hold bare
  // pointers into it.
  const std::u16string longName(129, u'a');
  const Case cases[] = {
      {u"sales_2024", DbEngine::Postgres, true, true},
      {u"Sales", DbEngine::Sqlite, true, true},
      {u"Sales", DbEngine::Postgres, true, false},  // folded to sales unless quoted
      {u"a,b", DbEngine::Sqlite, false, false},
      {u"a:b", DbEngine::Sqlite, false, false},
      {u"a=b", DbEngine::Sqlite, false, false},
      {u"a#b", DbEngine::Sqlite, false, false},
      {u"a b", DbEngine::Sqlite, false, false},
      {u" a", DbEngine::Sqlite, false, false},
      {u"1a", DbEngine::Sqlite, false, false},
      {u"", DbEngine::Sqlite, false, false},
      {longName.c_str(), DbEngine::Sqlite, true, false},
      {longName.c_str(), DbEngine::Sqlite, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.name));
    EXPECT_EQ(SchemaDiscovery::NameProblem(c.name, c.engine, c.table).empty(), c.carried);
  }
  // The reason has to show the offending character in quotes, here the comma, so the administrator
  // can see which part of the name is at fault.
  EXPECT_NE(SchemaDiscovery::NameProblem(u"a,b", DbEngine::Sqlite, false).find(u"\",\""),
            std::u16string::npos);
}

TEST(SchemaDiscoveryProposal, UnknownProviderIsRefused) {
  // Caught by hand because the error code matters as well as the exception's type, which
  // EXPECT_THROW alone would not check. FAIL is reached only when nothing was thrown.
  try {
    SchemaDiscovery::ListTables(u"Provider=Oracle;Data Source=x;");
    FAIL() << "no error";
  } catch (const DbError& e) {
    EXPECT_EQ(e.code(), DbError::kProviderNotFound);
  }
}

// Runs each test below once per backend. The tests create tables through the fixture and then call
// ListTables with the connection string, so discovery reads them over a connection of its own and
// not through conn_.
class SchemaDiscoveryTest : public DbFixture {
 protected:
  DbEngine Engine() const { return IsPostgres() ? DbEngine::Postgres : DbEngine::Sqlite; }

  // Finds a table by its exact name, or gives null, which callers must assert against before use.
  // The result points into `tables`, so that vector has to stay alive and unchanged while the
  // pointer is used. Lookup by name also keeps the tests independent of other tables in the
  // database.
  const DiscoveredTable* Find(const std::vector<DiscoveredTable>& tables,
                              const std::u16string& name) {
    for (const DiscoveredTable& t : tables)
      if (t.name == name) return &t;
    return nullptr;
  }
};

TEST_P(SchemaDiscoveryTest, ListsColumnsTypesAndKeys) {
  const auto& k = *GetParam();
  const std::u16string sales = Table(u"sales");
  const std::u16string notes = Table(u"notes");
  // The primary key names sale_id before shop, the reverse of the column order. The expected lines
  // still put shop first, which shows that fields follow the table's columns and that each part of
  // a composite key gets the key flag.
  Create(sales, u"shop " + std::u16string(k.charType) + u", sale_id " + k.intType +
                    u", amount " + k.doubleType + u", sold_at " + k.dateType + u", item " +
                    k.varcharType + u", photo " + k.blobType + u", PRIMARY KEY (sale_id, shop)");
  Create(notes, u"body " + std::u16string(k.varcharType));
  const std::vector<DiscoveredTable> tables = SchemaDiscovery::ListTables(connect_);

  const DiscoveredTable* s = Find(tables, sales);
  ASSERT_NE(s, nullptr);
  EXPECT_FALSE(s->view);
  EXPECT_TRUE(s->problem.empty());
  ASSERT_EQ(s->columns.size(), 6u);
  const TableDef proposal = s->Proposal();
  EXPECT_EQ(proposal.operation, u"update_insert");
  // Both halves of every line are the same, left and right of the colon, because PairLines writes
  // one table definition as source and target. The comparison is on the full text, so order, empty
  // conditions and CR LF endings count too.
  EXPECT_EQ(ToUtf8(PairLines(proposal)),
            ToUtf8(u"table=" + sales + u",update_insert:" + sales + u",update_insert\r\n"
                   u"field=shop,char,5,key,:shop,char,5,key,\r\n"
                   u"field=sale_id,int,4,key,:sale_id,int,4,key,\r\n"
                   u"field=amount,double,8,,:amount,double,8,,\r\n"
                   // A PostgreSQL timestamp keeps its fractions of a second; it may hold
                   // NULL, which it carries only with the mark.
                   + (IsPostgres() ? u"field=sold_at,timestamp?,8,,:sold_at,timestamp?,8,,\r\n"
                                   : u"field=sold_at,date,8,,:sold_at,date,8,,\r\n") +
                   u"field=item,varchar,50,,:item,varchar,50,,\r\n"
                   u"field=photo,blob,50,,:photo,blob,50,,\r\n"));

  // Without a primary key rows cannot be found again: insert only.
  const DiscoveredTable* n = Find(tables, notes);
  ASSERT_NE(n, nullptr);
  EXPECT_FALSE(n->HasPrimaryKey());
  EXPECT_EQ(n->Proposal().operation, u"insert");

  // Sorted by name.
  EXPECT_TRUE(std::is_sorted(tables.begin(), tables.end(),
                             [](const auto& a, const auto& b) { return a.name < b.name; }));
}

TEST_P(SchemaDiscoveryTest, ChosenColumnsAndViewsAndUncarriedNames) {
  const auto& k = *GetParam();
  const std::u16string t = Table(u"odd");
  const std::u16string v = Table(u"v");
  // The quoted name holds a space, which both engines accept and a schema line cannot carry. It
  // sits between two ordinary columns so that leaving it out must not disturb its neighbours.
  Create(t, u"id " + std::u16string(k.intType) + u" PRIMARY KEY, \"odd name\" " +
                k.varcharType + u", qty " + k.intType);
  conn_->Execute(u"CREATE VIEW " + v + u" AS SELECT id, qty FROM " + t);
  // Drops the view on every way out, including an ASSERT that returns early. As a local it ends
  // before the fixture is torn down, so the view goes before the table it reads. The catch matters
  // because an exception leaving a destructor would end the process.
  struct DropView {
    Connection& c;
    std::u16string v;
    ~DropView() {
      try {
        c.Execute(u"DROP VIEW IF EXISTS " + v);
      } catch (const DbError&) {
      }
    }
  } dropView{*conn_, v};

  const std::vector<DiscoveredTable> tables = SchemaDiscovery::ListTables(connect_);
  const DiscoveredTable* odd = Find(tables, t);
  ASSERT_NE(odd, nullptr);
  ASSERT_EQ(odd->columns.size(), 3u);
  EXPECT_FALSE(odd->columns[1].problem.empty());
  // The odd column is listed, but no proposal carries it.
  EXPECT_EQ(odd->Proposal().fields.size(), 2u);
  // Asking for a column by name does not override its problem: of the two chosen names only qty is
  // carried, so one field remains.
  const TableDef chosen = odd->Proposal({u"qty", u"odd name"});
  ASSERT_EQ(chosen.fields.size(), 1u);
  EXPECT_EQ(chosen.fields[0].name, u"qty");

  const DiscoveredTable* view = Find(tables, v);
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->view);
  ASSERT_EQ(view->columns.size(), 2u);
  // A view has no primary key, so its proposal can only insert, even though the id column it
  // selects is the key of the table below.
  EXPECT_EQ(view->Proposal().operation, u"insert");
}

// Follows a proposal through its whole use: discovered, written to a schema file, loaded again,
// and turned into a SELECT that runs on the same database.
TEST_P(SchemaDiscoveryTest, ProposalIsReadByTheExtractionSelect) {
  const auto& k = *GetParam();
  const std::u16string t = Table(u"rt");
  Create(t, u"id " + std::u16string(k.intType) + u" PRIMARY KEY, c " + k.charType + u", d " +
                k.dateType + u", b " + k.blobType);
  // Only id and c are given, so d and b hold NULL when the SELECT reads the row.
  conn_->Execute(u"INSERT INTO " + t + u" (id, c) VALUES (7, 'ab')");
  const std::vector<DiscoveredTable> tables = SchemaDiscovery::ListTables(connect_);
  const DiscoveredTable* found = Find(tables, t);
  ASSERT_NE(found, nullptr);

  // The lines load as both halves, and the source half's SELECT runs on the database.
  testing::TempDir dir;
  const std::u16string path = FromUtf8((dir.path() / "n.shm").string());
  {
    // Binary mode keeps line endings and UTF-16 bytes as written. The block closes the file before
    // LoadSchema opens it, so no buffered text is missing from what is read.
    std::FILE* f = std::fopen(ToUtf8(path).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // The UTF-16 little-endian byte order mark goes in first, ahead of the schema text.
    std::fwrite("\xFF\xFE", 1, 2, f);
    SchemaPair pair{{found->Proposal()}, {found->Proposal()}};
    WriteSchema(f, pair);
    std::fclose(f);
  }
  SchemaSet source;
  std::u16string error;
  // Zero means the file loaded; otherwise the error text is printed with the failure.
  ASSERT_EQ(LoadSchema(path, SchemaSide::Source, source, error), 0) << ToUtf8(error);
  ASSERT_EQ(source.size(), 1u);
  Recordset rs;
  rs.Open(source[0].BuildSelect(), *conn_);
  ASSERT_FALSE(rs.IsEOF());
  EXPECT_EQ(rs.Fields().Item(u"id").Value().AsInt(), 7);
}

// Nullability comes from each engine's catalog, and a row holding NULL in every column of a
// proposal writes into a data file section.
TEST_P(SchemaDiscoveryTest, NullableColumnsFromTheCatalogWriteTheirNulls) {
  const std::u16string t = Table(u"nulls");
  const std::u16string big = IsPostgres() ? u"bigint" : u"BIGINT";
  // In SQLite a BIGINT PRIMARY KEY does not imply NOT NULL, unlike in PostgreSQL. The id column
  // must come out as plain int64 on both, because a key is never marked.
  Create(t, u"id " + big + u" PRIMARY KEY, big " + big + u", must " + big + u" NOT NULL, dec " +
                (IsPostgres() ? u"numeric(10,2)" : u"DECIMAL(10,2)") +
                u", flag boolean, at timestamp, n " + GetParam()->intType + u", d " +
                GetParam()->dateType + u", c " + GetParam()->charType);
  // Fills only the two columns that need a value, leaving the other seven NULL for the encoding
  // loop below.
  conn_->Execute(u"INSERT INTO " + t + u" (id, must) VALUES (1, 2)");
  const std::vector<DiscoveredTable> tables = SchemaDiscovery::ListTables(connect_);
  const DiscoveredTable* found = Find(tables, t);
  ASSERT_NE(found, nullptr);
  const TableDef proposal = found->Proposal();
  std::vector<std::string> types;
  for (const FieldDef& f : proposal.fields) types.push_back(ToUtf8(f.name + u" " + f.type));
  // Names and types are compared as one list, so a missing, extra or reordered column fails as
  // well. Column d differs by backend: PostgreSQL declares it as a timestamp, which takes the
  // mark, while SQLite's becomes a date, which does not.
  EXPECT_EQ(types, (std::vector<std::string>{"id int64", "big int64?", "must int64", "dec decimal?",
                                             "flag bool?", "at timestamp?", "n int",
                                             IsPostgres() ? "d timestamp?" : "d date", "c char"}));
  EXPECT_FALSE(found->columns[2].nullable);
  EXPECT_TRUE(found->columns[1].nullable);

  conn_->SetExactValues(true);
  Recordset rs;
  rs.Open(proposal.BuildSelect(), *conn_);
  ASSERT_FALSE(rs.IsEOF());
  RowBuffer row;
  for (const FieldDef& f : proposal.fields) {
    SCOPED_TRACE(ToUtf8(f.name));
    // The unmarked older types n, d and c must accept their NULL here too, not only the marked
    // ones. The check does not stop the loop, so each failing column is reported.
    EXPECT_NO_THROW(EncodeFieldValue(f, rs.Fields().Item(f.name).Value(), row));
  }
}

TEST_P(SchemaDiscoveryTest, UnreachableDatabaseThrows) {
  // Both targets fail without outside help: port 1 on the local machine normally has no listener,
  // and SQLite does not create the missing directories of a path.
  const std::u16string bad = IsPostgres()
                                 ? u"Provider=PostgreSQL;Data Source=127.0.0.1:1;User Id=x;"
                                 : u"Provider=SQLite;Data Source=/nonexistent/dir/x.db;";
  EXPECT_THROW(SchemaDiscovery::ListTables(bad), DbError);
}

INSTANTIATE_TEST_SUITE_P(Backends, SchemaDiscoveryTest,
                         ::testing::Values(&testing::SqliteKind(), &testing::PostgresKind()),
                         testing::BackendName);

}  // namespace
}  // namespace quay
