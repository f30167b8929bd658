// PostgresDialect: PostgreSQL's spelling of the record set's statements: "$N" placeholders,
// ctid, equalities cast where the parameter's type would otherwise be guessed wrongly; temporary
// tables in pg_temp, which the planner knows nothing of until they are analysed. Stateless;
// any thread.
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
  DbEngine engine() const override { return DbEngine::Postgres; }

  std::string AutoIncrementKey(const std::string& name) const override;
  std::string Int64Constant(int64_t value) const override;
  std::string TempTable(const std::string& name) const override { return "pg_temp." + name; }
  std::string CreateEmptyTempTable(const std::string& name,
                                   const std::string& select) const override;
  std::string RefreshStatistics(const std::string& table) const override;
  std::string IsTrue(const std::string& expression) const override { return expression; }
};

}  // namespace quay
