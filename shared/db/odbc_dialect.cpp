/*
 * Builds SQL text that differs by server, choosing each form from server_, which the constructor
 * sets once. A product name goes through ServerNamed to a kind, For turns the kind into a shared
 * instance, and its methods return text without touching a connection. Where a server needs no
 * special form, they use the base Dialect's or a general one. Names and expressions are pasted in
 * as given, so quoting them is the caller's part.
 */
#include "shared/db/odbc_dialect.h"

#include "shared/db/db_error.h"
#include "shared/text.h"

namespace quay {

// The instances are function-local statics, built once on the first call even when threads race,
// so the returned reference stays good until the program exits.
const OdbcDialect& OdbcDialect::For(OdbcServer server) {
  static const OdbcDialect other(OdbcServer::Other), maria(OdbcServer::MariaDb),
      postgres(OdbcServer::Postgres), sqlite(OdbcServer::Sqlite);
  switch (server) {
    case OdbcServer::MariaDb:
      return maria;
    case OdbcServer::Postgres:
      return postgres;
    case OdbcServer::Sqlite:
      return sqlite;
    case OdbcServer::Other:
      break;
  }
  return other;
}

// Compares prefixes without regard to case, so a longer name that starts with "PostgreSQL" still
// matches; an empty name gives Other.
OdbcServer OdbcDialect::ServerNamed(const std::string& dbmsName) {
  const std::u16string name = FromUtf8(dbmsName);
  auto starts = [&](std::u16string_view prefix) {
    return name.size() >= prefix.size() && EqualsIgnoreCase(name.substr(0, prefix.size()), prefix);
  };
  // MySQL shares MariaDB's kind, so every MariaDb branch below must hold for both servers.
  if (starts(u"MariaDB") || starts(u"MySQL")) return OdbcServer::MariaDb;
  if (starts(u"PostgreSQL")) return OdbcServer::Postgres;
  if (starts(u"SQLite")) return OdbcServer::Sqlite;
  return OdbcServer::Other;
}

std::string OdbcDialect::EqualsTerm(const ColumnInfo& column, const std::string& quoted,
                                    const std::string& ph) const {
  // PostgreSQL guesses a parameter's type from the column, but not for a date compared with
  // the text the driver may send; SQLite keeps dates as text, compared as instants.
  if (column.type == Value::Type::Date || column.type == Value::Type::Timestamp) {
    // Two spellings of one instant, such as "2024-03-05" and "2024-03-05 00:00:00", differ as text
    // but give the same Julian day.
    if (server_ == OdbcServer::Sqlite) return "julianday(" + quoted + ")=julianday(" + ph + ")";
    // A date column is compared as midnight: 2024-03-05 matches "2024-03-05 00:00:00" but not
    // "2024-03-05 10:00:00".
    if (server_ == OdbcServer::Postgres) return quoted + "=CAST(" + ph + " AS timestamp)";
  }
  return quoted + "=" + ph;
}

std::string OdbcDialect::RowLocator() const {
  switch (server_) {
    case OdbcServer::Postgres:
      // PostgreSQL gives an updated row a new ctid, so an address read before an update must not
      // be reused after it.
      return "ctid";
    case OdbcServer::Sqlite:
      return "rowid";
    case OdbcServer::MariaDb:
    case OdbcServer::Other:
      break;
  }
  throw DbError(DbError::kNotSupported,
                u"ODBC: this database has no row address; give the table a primary key");
}

std::string OdbcDialect::OneRowWhere(const std::string& table, const std::string& condition) const {
  // LIMIT must end the statement, which works because Returning adds nothing for MariaDB.
  if (server_ == OdbcServer::MariaDb) return condition + " LIMIT 1";
  return Dialect::OneRowWhere(table, condition);
}

std::string OdbcDialect::Returning(const std::string& quotedColumns) const {
  if (server_ == OdbcServer::Postgres || server_ == OdbcServer::Sqlite) {
    return Dialect::Returning(quotedColumns);
  }
  // Empty text can be appended as it is, but the caller must then expect no row back.
  return {};
}

std::string OdbcDialect::InsertDefaults(const std::string& table) const {
  if (server_ == OdbcServer::MariaDb) return "INSERT INTO " + table + " () VALUES ()";
  return Dialect::InsertDefaults(table);
}

std::string OdbcDialect::AutoIncrementKey(const std::string& name) const {
  switch (server_) {
    case OdbcServer::MariaDb:
      return name + " BIGINT AUTO_INCREMENT PRIMARY KEY";
    case OdbcServer::Postgres:
      return name + " BIGSERIAL PRIMARY KEY";
    case OdbcServer::Sqlite:
      // SQLite accepts AUTOINCREMENT only on a column declared INTEGER PRIMARY KEY; BIGINT would
      // be refused.
      return name + " INTEGER PRIMARY KEY AUTOINCREMENT";
    case OdbcServer::Other:
      break;
  }
  return name + " BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY";
}

std::string OdbcDialect::Int64Constant(int64_t value) const {
  if (server_ == OdbcServer::Sqlite) return std::to_string(value);
  // MariaDB's CAST names the 64-bit type SIGNED: 5 becomes CAST(5 AS SIGNED) there and CAST(5 AS
  // BIGINT) elsewhere.
  return "CAST(" + std::to_string(value) +
         (server_ == OdbcServer::MariaDb ? " AS SIGNED)" : " AS BIGINT)");
}

std::string OdbcDialect::TempTable(const std::string& name) const {
  switch (server_) {
    case OdbcServer::Postgres:
      // The schema prefix reaches the temporary table even when a permanent one has the same name.
      return "pg_temp." + name;
    case OdbcServer::Sqlite:
      return "temp." + name;
    case OdbcServer::MariaDb:
    case OdbcServer::Other:
      break;
  }
  return name;
}

std::string OdbcDialect::CreateEmptyTempTable(const std::string& name,
                                              const std::string& select) const {
  if (server_ == OdbcServer::Postgres)
    return "CREATE TEMP TABLE " + name + " AS " + select + " WITH NO DATA";
  if (server_ == OdbcServer::MariaDb)
    return "CREATE TEMPORARY TABLE " + name + " AS " + select + " LIMIT 0";
  // The condition is added to the end of the text, so `select` must not bring its own WHERE;
  // likewise no LIMIT for MariaDB above.
  return "CREATE TEMPORARY TABLE " + name + " AS " + select + " WHERE 1=0";
}

std::string OdbcDialect::RefreshStatistics(const std::string& table) const {
  if (server_ == OdbcServer::Postgres) return "ANALYZE " + table;
  if (server_ == OdbcServer::MariaDb) return "ANALYZE TABLE " + table;
  // Empty means there is no statement to run, and the caller has to skip it.
  return {};
}

std::string OdbcDialect::IsTrue(const std::string& expression) const {
  // PostgreSQL has no comparison of a boolean with an integer, so "=1" would be an error there.
  if (server_ == OdbcServer::Postgres) return expression;
  return expression + "=1";
}

std::string OdbcDialect::UpsertClause(const std::string& keys,
                                      const std::vector<std::string>& update) const {
  if (server_ != OdbcServer::MariaDb) return Dialect::UpsertClause(keys, update);
  // MariaDB finds the conflict on any unique key by itself; "leave it alone" sets a key to
  // itself.
  std::string set;
  for (const std::string& column : update) {
    if (!set.empty()) set += ",";
    set += column + "=VALUES(" + column + ")";
  }
  // With keys "id,part" and nothing to update, the clause is "id=id"; with `update` holding a and
  // b it is "a=VALUES(a),b=VALUES(b)", where VALUES gives what the insert would have stored.
  if (set.empty()) {
    const std::string first = keys.substr(0, keys.find(','));
    set = first + "=" + first;
  }
  return " ON DUPLICATE KEY UPDATE " + set;
}

}  // namespace quay
