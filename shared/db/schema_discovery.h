// SchemaDiscovery: the tables and columns of a database (SQLite, PostgreSQL, or any behind an
// ODBC driver) and the schema lines that would carry them, so an administrator starts a node's
// schema from what the node's database holds instead of typing every field.
//
// Reads the engine's catalog only (sqlite_master with pragma_table_info; pg_class and
// pg_attribute of the tables and views on the search path; ODBC's catalog functions, whose
// types are proposed from their SQL-standard spelling); nothing in the database changes and
// no outside text enters a statement. Each column gets a proposed field half: its type and
// length from the declared type, "key" from the table's primary key, and the NULL mark where
// the column may hold NULL and its type could not write one unmarked. A table or column whose
// name a schema line or the statements built from it cannot carry is listed with the reason and
// left out of the proposal. Plain values; the functions open their own connection and may run
// on any thread.
#pragma once

#include <string>
#include <vector>

#include "shared/db/db_engine.h"
#include "shared/schema_set.h"

namespace quay {

class Connection;

struct DiscoveredColumn {
  std::u16string name;
  std::u16string declaredType;  // as the catalog spells it: "VARCHAR(50)", "character(8)"
  bool primaryKey = false;
  bool nullable = true;    // no NOT NULL (a view's columns never have one)
  FieldDef field;          // the proposed field half (no condition)
  std::u16string problem;  // why no schema line can carry it; empty when one can
};

struct DiscoveredTable {
  std::u16string name;
  bool view = false;
  std::vector<DiscoveredColumn> columns;  // in the table's column order
  std::u16string problem;                 // why no schema line can carry the table

  bool HasPrimaryKey() const;
  // The proposed table half: the table's name, "update_insert" when it has a primary key
  // ("insert" without one: rows cannot be found again) and the carried columns, all of them or
  // only those whose names are in `chosen` (exact names, in table order).
  TableDef Proposal() const;
  TableDef Proposal(const std::vector<std::u16string>& chosen) const;
};

class SchemaDiscovery {
 public:
  // Every table and view of the database that `connect` opens, sorted by name. Throws DbError
  // when the database cannot be opened or read.
  static std::vector<DiscoveredTable> ListTables(const std::u16string& connect);
  // The same on an open connection, of the engine its dialect names.
  static std::vector<DiscoveredTable> ListTables(Connection& connection);

  // The proposed field half for a column: "int" 4, "double" 8, "date" 8, "char" N,
  // "varchar" N (kUnboundedTextLength for text without a length), "blob" 50, and for the
  // values those would change "int64" 8, "bool" 1, "decimal" (its declared digits, or 38)
  // and "timestamp" 8. A nullable column that is not part of the key gets the NULL mark on
  // those four ("int64?"), which cannot write a NULL without it.
  static FieldDef ProposeField(const std::u16string& name, const std::u16string& declaredType,
                               bool primaryKey, bool nullable, DbEngine engine);
  // The length of a "decimal" field for a column declared with `declaredDigits` digits
  // (numeric(10,2): 10): those digits, or 38 when the column declares none (0). The field
  // dialog gives a hand-added decimal field its length by the same rule.
  static constexpr int32_t DecimalLength(int32_t declaredDigits) {
    return declaredDigits > 0 ? declaredDigits : 38;
  }
  // Why a table or column name cannot travel in a schema line, or empty.
  static std::u16string NameProblem(const std::u16string& name, DbEngine engine, bool table);

  static constexpr int32_t kUnboundedTextLength = 4000;
};

// The schema file lines of one pair whose two halves are `table` ("table=..." and one
// "field=..." line per field, each ending in CR LF): the text the editor writes for it.
std::u16string PairLines(const TableDef& table);

}  // namespace quay
