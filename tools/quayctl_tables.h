// quayctl tables LOCATION [--create [--missing]]: the central tables a node's import stores
// into, made from the target half of its schema file, so they need not be written by hand.
//
// One CREATE TABLE per table of the target half, in the central database's engine's own
// column types, and a unique index on the key fields of a table that has any (the import finds
// the rows of "update" and "update_insert" by them). Names are written unquoted, as the import
// writes them, and so must be plain SQL names. With --missing only the tables the central
// database lacks are created (a second node sharing some of the first one's tables), and each
// existing table is checked for the columns the import writes. Called from main's thread only.
#pragma once

#include <string>
#include <vector>

#include "shared/schema_set.h"
#include "shared/status.h"

namespace quay {
class Connection;
}  // namespace quay

namespace quay::quayctl {

// The engines whose column types quayctl writes: the two native ones and MariaDB (or MySQL)
// behind its ODBC driver.
enum class Engine { SQLite, PostgreSQL, MariaDB };

// The statements for `schema` (without a final ";"). An error naming the table and field when
// a name is not a plain SQL name or a type has no column type.
Status CreateTableStatements(const SchemaSet& schema, Engine engine,
                             std::vector<std::string>& statements);

// How a table of the target half stands in the central database.
struct CentralTable {
  bool exists = false;
  // The fields the existing table has no column for, in schema order, as the schema names
  // them. A column matches as the import's unquoted name finds it: in any letter case on
  // SQLite, folded to lower case on PostgreSQL.
  std::vector<std::string> missingColumns;
};

// Reads the catalog of `db` for `table` (a plain SQL name, perhaps "schema.table"): whether a
// table or view of that name exists, as an unquoted statement would find it, and which fields
// it lacks. Throws DbError.
CentralTable InspectCentralTable(Connection& db, const TableDef& table);

}  // namespace quay::quayctl
