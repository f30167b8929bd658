// PostgresDialect: PostgreSQL's spelling of the record set's statements: "$N" placeholders,
// ctid, equalities cast where the parameter's type would otherwise be guessed wrongly.
// Stateless; any thread.
#pragma once

#include "shared/db/dialect.h"

namespace quay {

class PostgresDialect : public Dialect {
 public:
  static const PostgresDialect& Instance();

  std::string Placeholder(int index) const override;
  std::string EqualsTerm(const ColumnInfo& column, const std::string& quotedColumn,
                         const std::string& placeholder) const override;
  std::string RowLocator() const override { return "ctid"; }
};

}  // namespace quay
