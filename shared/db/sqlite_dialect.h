// SqliteDialect: SQLite's spelling of the record set's statements: "?N" placeholders, rowid,
// dates (stored as text) compared as instants; booleans are integers, temporary tables live in
// the schema "temp". Stateless; any thread.
#pragma once

#include "shared/db/dialect.h"

namespace quay {

class SqliteDialect : public Dialect {
 public:
  static const SqliteDialect& Instance();

  std::string Placeholder(int index) const override;
  std::string EqualsTerm(const ColumnInfo& column, const std::string& quotedColumn,
                         const std::string& placeholder) const override;
  std::string RowLocator() const override { return "rowid"; }
  DbEngine engine() const override { return DbEngine::Sqlite; }

  std::string AutoIncrementKey(const std::string& name) const override;
  std::string Int64Constant(int64_t value) const override { return std::to_string(value); }
  std::string TempTable(const std::string& name) const override { return "temp." + name; }
  std::string CreateEmptyTempTable(const std::string& name,
                                   const std::string& select) const override;
  std::string RefreshStatistics(const std::string& table) const override;
  std::string IsTrue(const std::string& expression) const override { return expression + "=1"; }
};

}  // namespace quay
