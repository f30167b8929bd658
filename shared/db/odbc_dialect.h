// OdbcDialect: the spelling of the record set's statements for a database behind an ODBC
// driver: "?" placeholders (the only ones ODBC knows), and for the rest the forms of the server
// the driver talks to, told by the driver at connect time (SQL_DBMS_NAME): MariaDB or MySQL,
// PostgreSQL, SQLite, or another whose forms are the SQL standard's. Identifiers are quoted
// with double quotes everywhere: the backend turns ANSI_QUOTES on for MariaDB and MySQL.
//
// One shared instance per server kind; stateless; any thread.
#pragma once

#include "shared/db/dialect.h"

namespace quay {

// The server behind the driver, as far as the statements care.
enum class OdbcServer { Other, MariaDb, Postgres, Sqlite };

class OdbcDialect : public Dialect {
 public:
  static const OdbcDialect& For(OdbcServer server);
  // The server kind a driver's SQL_DBMS_NAME ("MariaDB", "MySQL", "PostgreSQL", "SQLite")
  // names; Other for any other.
  static OdbcServer ServerNamed(const std::string& dbmsName);

  OdbcServer server() const { return server_; }
  DbEngine engine() const override { return DbEngine::Odbc; }

  std::string Placeholder(int) const override { return "?"; }
  std::string EqualsTerm(const ColumnInfo& column, const std::string& quotedColumn,
                         const std::string& placeholder) const override;
  // MariaDB and servers the dialect does not know have no row address a statement can use:
  // a record set there changes rows through their primary key only.
  std::string RowLocator() const override;
  // MariaDB changes one of the rows found with LIMIT 1, which needs no row address.
  std::string OneRowWhere(const std::string& table, const std::string& condition) const override;
  // MariaDB gives no row back from an UPDATE, and a server the dialect does not know may give
  // none at all: there the record set keeps the values it wrote as the ones stored.
  std::string Returning(const std::string& quotedColumns) const override;
  std::string InsertDefaults(const std::string& table) const override;
  std::string AutoIncrementKey(const std::string& name) const override;
  std::string Int64Constant(int64_t value) const override;
  std::string TempTable(const std::string& name) const override;
  std::string CreateEmptyTempTable(const std::string& name,
                                   const std::string& select) const override;
  std::string RefreshStatistics(const std::string& table) const override;
  std::string IsTrue(const std::string& expression) const override;
  std::string UpsertClause(const std::string& keys,
                           const std::vector<std::string>& update) const override;

 private:
  explicit OdbcDialect(OdbcServer server) : server_(server) {}
  OdbcServer server_;
};

}  // namespace quay
