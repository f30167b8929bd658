// SqliteDialect: SQLite's spelling of the record set's statements: "?N" placeholders, rowid,
// dates (stored as text) compared as instants. Stateless; any thread.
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
};

}  // namespace quay
