// The provider table and the dialect: a provider added under a new name opens through
// Connection, and the record set writes its statements in that provider's dialect; a
// connection's engine is its dialect's, whatever the provider is called or wrapped in.
#include "shared/db/provider_table.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "shared/db/backend.h"
#include "shared/db/connection.h"
#include "shared/db/db_error.h"
#include "shared/db/db_test_support.h"
#include "shared/db/recordset.h"
#include "shared/db/schema_discovery.h"
#include "shared/db/sqlite_backend.h"
#include "shared/db/sqlite_dialect.h"
#include "shared/text.h"
#include "testing/faulty_backend.h"
#include "testing/test_env.h"

namespace quay {
namespace {

// SQLite spelled a little otherwise, so a statement shows whose spelling it took.
class MarkedDialect : public SqliteDialect {
 public:
  std::string FirstRowOnly(const std::string& select) const override {
    return select + " LIMIT 1 OFFSET 0";
  }
  std::string Returning(const std::string& columns) const override {
    return " RETURNING " + columns + " /*marked*/";
  }
};

// A SQLite backend that speaks MarkedDialect and keeps the statements it runs.
class MarkedBackend : public Backend {
 public:
  MarkedBackend(std::unique_ptr<Backend> inner, std::vector<std::string>* statements)
      : inner_(std::move(inner)), statements_(statements) {}
  std::unique_ptr<Cursor> Query(const std::string& sql, bool describe) override {
    return inner_->Query(sql, describe);
  }
  std::unique_ptr<Cursor> Select(const std::string& sql, const std::vector<Value>& p) override {
    return inner_->Select(sql, p);
  }
  ExecResult Execute(const std::string& sql, const std::vector<Value>& params,
                     const std::vector<ColumnInfo>* returning) override {
    statements_->push_back(sql);
    return inner_->Execute(sql, params, returning);
  }
  void Begin() override { inner_->Begin(); }
  void Commit() override { inner_->Commit(); }
  void Rollback() override { inner_->Rollback(); }
  const Dialect& dialect() const override { return dialect_; }

 private:
  std::unique_ptr<Backend> inner_;
  std::vector<std::string>* statements_;
  MarkedDialect dialect_;
};

TEST(ProviderTableTest, ANewProviderNeedsNoChangeOfConnectionOrRecordSet) {
  testing::TempDir dir;
  const std::string file = (dir.path() / "marked.db").string();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  sqlite3_close(db);

  std::vector<std::string> statements;
  ProviderTable& table = ProviderTable::Global();
  EXPECT_FALSE(table.Register(u"Marked", [&](const ConnectionString& cs) {
    return std::make_unique<MarkedBackend>(OpenSqliteBackend(cs.dataSource), &statements);
  }));
  Connection c;
  c.Open(u"Provider=MARKED;Data Source=" + FromUtf8(file) + u";");
  c.Execute(u"CREATE TABLE t (id INTEGER, name TEXT)");  // no key: rows found by rowid
  c.Execute(u"INSERT INTO t VALUES (1, 'a')");
  {
    Recordset rs;
    rs.Open(u"SELECT id, name FROM t", c, Recordset::CursorType::Static);
    rs.Fields().Item(u"name").SetValue(Value::Text(u"b"));
    rs.Update();
    rs.AddNew();
    rs.Fields().Item(u"id").SetValue(Value::Int(2));
    rs.Update();
    rs.Close();
  }
  ASSERT_EQ(statements.size(), 4u);
  EXPECT_EQ(statements[2],
            "UPDATE \"main\".\"t\" SET \"name\"=?1 WHERE rowid=(SELECT rowid FROM \"main\".\"t\" "
            "WHERE \"id\"=?2 AND \"name\"=?3 LIMIT 1 OFFSET 0) RETURNING \"id\",\"name\" /*marked*/");
  EXPECT_EQ(statements[3],
            "INSERT INTO \"main\".\"t\" (\"id\") VALUES (?1) RETURNING \"id\",\"name\" /*marked*/");
  c.Close();

  table.Remove(u"marked");
  EXPECT_FALSE(table.Find(u"Marked"));
  try {
    c.Open(u"Provider=Marked;Data Source=" + FromUtf8(file) + u";");
    FAIL();
  } catch (const DbError& e) {
    EXPECT_EQ(e.code(), DbError::kProviderNotFound);
    EXPECT_EQ(ToUtf8(e.text()),
              "Provider cannot be found: \"Marked\" (the providers are SQLite, PostgreSQL and "
              "ODBC)");
  }
}

// Takes a provider out of the process's table at the end of a test, passed or not.
class ProviderRemover {
 public:
  explicit ProviderRemover(std::u16string name) : name_(std::move(name)) {}
  ~ProviderRemover() { ProviderTable::Global().Remove(name_); }
  ProviderRemover(const ProviderRemover&) = delete;
  ProviderRemover& operator=(const ProviderRemover&) = delete;

 private:
  std::u16string name_;
};

class ProviderEngineTest : public testing::DbFixture {
 protected:
  DbEngine Expected() const { return IsPostgres() ? DbEngine::Postgres : DbEngine::Sqlite; }
  std::u16string Renamed(const std::u16string& provider) const {
    ConnectionString cs = ConnectionString::Parse(connect_);
    cs.provider = provider;
    return cs.Build();
  }
};

TEST_P(ProviderEngineTest, TheProviderTableNamesTheEngineBeforeConnecting) {
  EXPECT_EQ(conn_->dialect().engine(), Expected());
  EXPECT_EQ(EngineNamedBy(connect_), Expected());
  EXPECT_EQ(EngineNamedBy(Renamed(LowerAscii(FromUtf8(GetParam()->name)))), Expected());
  EXPECT_EQ(EngineNamedBy(u"Provider=Oracle;Data Source=x;"), std::nullopt);
  EXPECT_EQ(EngineNamedBy(u""), std::nullopt);
}

// Registered without a dialect, the provider's engine is unknown until a connection is open;
// then it is its backend's, and what branches on it (the catalog schema discovery reads)
// takes that engine's way.
TEST_P(ProviderEngineTest, AProviderUnderAnotherNameTalksAsItsEngine) {
  ProviderTable& providers = ProviderTable::Global();
  ASSERT_FALSE(providers.Register(u"Harbor", providers.Find(FromUtf8(GetParam()->name))));
  const ProviderRemover remover(u"Harbor");
  const std::u16string connect = Renamed(u"Harbor");
  EXPECT_EQ(EngineNamedBy(connect), std::nullopt);

  Connection c;
  c.Open(connect);
  EXPECT_EQ(c.dialect().engine(), Expected());
  const std::u16string table = Table(u"seen");
  Create(table, u"id " + std::u16string(GetParam()->intType) + u" PRIMARY KEY");
  const std::vector<DiscoveredTable> tables = SchemaDiscovery::ListTables(connect);
  const auto found = std::find_if(tables.begin(), tables.end(), [&](const DiscoveredTable& t) {
    return EqualsIgnoreCase(t.name, table);
  });
  ASSERT_NE(found, tables.end());
  ASSERT_EQ(found->columns.size(), 1u);
  EXPECT_TRUE(found->columns[0].primaryKey);
}

// A provider given a wrapper keeps its engine, before connecting and through the wrapper.
TEST_P(ProviderEngineTest, AWrappedProviderKeepsItsEngine) {
  testing::FaultyProvider faults(FromUtf8(GetParam()->name));
  EXPECT_EQ(EngineNamedBy(connect_), Expected());
  Connection c;
  c.Open(connect_);
  EXPECT_EQ(c.dialect().engine(), Expected());
  c.Execute(u"SELECT 1");
  EXPECT_EQ(faults.counter().calls(), 1);  // the connection is the wrapper's
}

INSTANTIATE_TEST_SUITE_P(Backends, ProviderEngineTest,
                         ::testing::Values(&testing::SqliteKind(), &testing::PostgresKind()),
                         testing::BackendName);

}  // namespace
}  // namespace quay
