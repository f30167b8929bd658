// Test support for the database layer: one fixture per backend (a real SQLite file in a
// temporary folder, the real PostgreSQL and MariaDB servers of scripts/with-test-servers) with
// the column type names each backend spells differently, and tables that are dropped at the end.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "shared/db/connection.h"
#include "shared/db/db_error.h"
#include "shared/text.h"
#include "testing/test_env.h"

namespace quay::testing {

struct BackendKind {
  const char* name;  // "SQLite", "PostgreSQL", "MariaDB"
  // Column types: int, double, date, varchar(50), char(5), blob.
  const char16_t* intType;
  const char16_t* doubleType;
  const char16_t* dateType;
  const char16_t* varcharType;
  const char16_t* charType;
  const char16_t* blobType;
};


inline const BackendKind& SqliteKind();
inline const BackendKind& PostgresKind();
// The MariaDB server through the ODBC provider, for the suites that run on it too.
inline const BackendKind& MariaDbKind();

// Opens a connection to a fresh database of the kind; tracks table names for dropping.
class DbFixture : public ::testing::TestWithParam<const BackendKind*> {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A table name unique to this test and backend.
  std::u16string Table(const std::u16string& suffix);
  // Creates `name` with the given column list and remembers it for dropping.
  void Create(const std::u16string& name, const std::u16string& columns);
  bool IsPostgres() const { return GetParam() == &PostgresKind(); }

  std::u16string connect_;
  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<Connection> conn_;
  std::vector<std::u16string> tables_;
};

inline const BackendKind& SqliteKind() {
  static const BackendKind k{"SQLite", u"INTEGER", u"DOUBLE", u"DATETIME", u"VARCHAR(50)",
                             u"CHAR(5)", u"BLOB"};
  return k;
}

inline const BackendKind& PostgresKind() {
  static const BackendKind k{"PostgreSQL", u"integer", u"double precision", u"timestamp",
                             u"varchar(50)", u"char(5)", u"bytea"};
  return k;
}

inline const BackendKind& MariaDbKind() {
  static const BackendKind k{"MariaDB", u"INT", u"DOUBLE", u"DATETIME", u"VARCHAR(50)",
                             u"CHAR(5)", u"LONGBLOB"};
  return k;
}

inline std::string BackendName(const ::testing::TestParamInfo<const BackendKind*>& info) {
  return info.param->name;
}

inline void DbFixture::SetUp() {
  if (GetParam() == &SqliteKind()) {
    dir_ = std::make_unique<TempDir>();
    const std::string file = (dir_->path() / "test.db").string();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_close(db);
    connect_ = u"Provider=SQLite;Data Source=" + FromUtf8(file) + u";";
  } else if (GetParam() == &MariaDbKind()) {
    const std::string maria = MariaDbConnectString();
    if (maria.empty()) GTEST_SKIP() << "no MariaDB server";
    connect_ = FromUtf8(maria);
  } else {
    const std::string pg = PostgresConnectString();
    if (pg.empty()) GTEST_SKIP() << "no PostgreSQL server";
    connect_ = FromUtf8(pg);
  }
  conn_ = std::make_unique<Connection>();
  conn_->Open(connect_);
}

inline void DbFixture::TearDown() {
  if (!conn_) return;
  try {
    if (conn_->InTransaction()) conn_->RollbackTrans();
    for (const auto& t : tables_) conn_->Execute(u"DROP TABLE IF EXISTS " + t);
  } catch (const DbError& e) {
    ADD_FAILURE() << "cleaning up: " << e.what();
  }
  conn_.reset();
}

inline std::u16string DbFixture::Table(const std::u16string& suffix) {
  return FromUtf8(TestTableName("db")) + u"_" + suffix;
}

inline void DbFixture::Create(const std::u16string& name, const std::u16string& columns) {
  conn_->Execute(u"DROP TABLE IF EXISTS " + name);
  conn_->Execute(u"CREATE TABLE " + name + u" (" + columns + u")");
  tables_.push_back(name);
}

}  // namespace quay::testing
