// Dialect: how one engine spells the parts of the statements that the record set writes
// itself: parameter placeholders, an equality with a bound value, the physical row address,
// the columns a changed row gives back, the cut to a first row and an insert of defaults. The
// record set asks its backend's dialect and writes no engine's SQL of its own, so a new engine
// brings its dialect with its backend.
//
// The defaults are the forms SQLite and PostgreSQL share. A dialect is stateless and shared by
// every backend of its engine; any thread may call it.
#pragma once

#include <string>

#include "shared/db/backend.h"

namespace quay {

class Dialect {
 public:
  virtual ~Dialect() = default;

  // The placeholder of the 1-based bound parameter `index`.
  virtual std::string Placeholder(int index) const = 0;
  // A condition that holds when `quotedColumn` equals the bound parameter `placeholder`
  // (never asked for NULL values: the caller writes IS NULL).
  virtual std::string EqualsTerm(const ColumnInfo& column, const std::string& quotedColumn,
                                 const std::string& placeholder) const = 0;
  // The engine's physical row address ("rowid", "ctid"), unique within a table.
  virtual std::string RowLocator() const = 0;

  // What follows an INSERT or UPDATE so that it gives back `quotedColumns` (comma-separated)
  // of the row it wrote.
  virtual std::string Returning(const std::string& quotedColumns) const {
    return " RETURNING " + quotedColumns;
  }
  // `select`, a whole SELECT, cut to its first row.
  virtual std::string FirstRowOnly(const std::string& select) const {
    return select + " LIMIT 1";
  }
  // An INSERT into `table` (quoted) that gives every column its default.
  virtual std::string InsertDefaults(const std::string& table) const {
    return "INSERT INTO " + table + " DEFAULT VALUES";
  }
  // A column name as statements write it.
  virtual std::string Identifier(const std::u16string& name) const { return QuoteIdentifier(name); }
};

}  // namespace quay
