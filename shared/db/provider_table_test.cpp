// The provider table and the dialect: a provider added under a new name opens through
// Connection, and the record set writes its statements in that provider's dialect.
#include "shared/db/provider_table.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "shared/db/backend.h"
#include "shared/db/connection.h"
#include "shared/db/db_error.h"
#include "shared/db/recordset.h"
#include "shared/db/sqlite_backend.h"
#include "shared/db/sqlite_dialect.h"
#include "shared/text.h"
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
  std::unique_ptr<Cursor> Query(const std::u16string& sql, bool describe) override {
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
    rs.Open(u"SELECT id, name FROM t", c, Recordset::adOpenStatic);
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
              "Provider cannot be found: \"Marked\" (the providers are SQLite and PostgreSQL)");
  }
}

}  // namespace
}  // namespace quay
