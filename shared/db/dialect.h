// Dialect: how one engine spells the parts of the statements that the record set writes
// itself: parameter placeholders, an equality with a bound value, the physical row address,
// the columns a changed row gives back, the cut to a first row and an insert of defaults. The
// record set asks its backend's dialect and writes no engine's SQL of its own, so a new engine
// brings its dialect with its backend. The import's set statements and the site's history ask
// it for the few other shapes that differ by engine (a numbered key, a temporary table, an
// upsert, fresh statistics), and it names its engine for the callers whose statements differ
// by more than a spelling.
//
// The defaults are the forms SQLite and PostgreSQL share. A dialect is stateless and shared by
// every backend of its engine; any thread may call it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shared/db/backend.h"
#include "shared/db/db_engine.h"

namespace quay {

class Dialect {
 public:
  virtual ~Dialect() = default;

  // The engine this dialect speaks (a backend wrapped for tests still answers its inner one's).
  virtual DbEngine engine() const = 0;

  // The placeholder of the 1-based bound parameter `index`.
  virtual std::string Placeholder(int index) const = 0;
  // A condition that holds when `quotedColumn` equals the bound parameter `placeholder`
  // (never asked for NULL values: the caller writes IS NULL).
  virtual std::string EqualsTerm(const ColumnInfo& column, const std::string& quotedColumn,
                                 const std::string& placeholder) const = 0;
  // The engine's physical row address ("rowid", "ctid"), unique within a table.
  virtual std::string RowLocator() const = 0;
  // What follows "UPDATE `table` SET ... WHERE " so that one row of those that `condition`
  // finds changes, and not its duplicates: by default the row address of the first of them.
  virtual std::string OneRowWhere(const std::string& table, const std::string& condition) const {
    const std::string loc = RowLocator();
    return loc + "=(" + FirstRowOnly("SELECT " + loc + " FROM " + table + " WHERE " + condition) +
           ")";
  }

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

  // The definition of the primary key column `name` whose 64-bit values the engine hands out
  // itself, rising, for rows inserted without it.
  virtual std::string AutoIncrementKey(const std::string& name) const = 0;
  // `value` as a constant of the 64-bit integer type, so that a table made from a SELECT of
  // it gives its column that type.
  virtual std::string Int64Constant(int64_t value) const = 0;
  // How statements name the session's temporary table `name`.
  virtual std::string TempTable(const std::string& name) const = 0;
  // Creates the temporary table `name` with the columns and types of `select` (a whole SELECT
  // with no WHERE clause) and none of its rows.
  virtual std::string CreateEmptyTempTable(const std::string& name,
                                           const std::string& select) const = 0;
  // The statement that brings the planner's statistics of `table` up to date after a bulk
  // load; empty where the engine plans well without.
  virtual std::string RefreshStatistics(const std::string& table) const = 0;
  // A condition that the boolean `expression` holds.
  virtual std::string IsTrue(const std::string& expression) const = 0;
  // What follows an INSERT so that a row whose unique key `keys` (quoted, comma-separated) is
  // taken already sets `update` (quoted columns) to the incoming values instead, or is left
  // alone when `update` is empty.
  virtual std::string UpsertClause(const std::string& keys,
                                   const std::vector<std::string>& update) const {
    std::string set;
    for (const std::string& column : update) {
      if (!set.empty()) set += ",";
      set += column + "=excluded." + column;
    }
    return " ON CONFLICT (" + keys + ") " + (set.empty() ? "DO NOTHING" : "DO UPDATE SET " + set);
  }
};

}  // namespace quay
