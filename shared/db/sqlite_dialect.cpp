#include "shared/db/sqlite_dialect.h"

namespace quay {

const SqliteDialect& SqliteDialect::Instance() {
  static const SqliteDialect dialect;
  return dialect;
}

std::string SqliteDialect::Placeholder(int index) const { return "?" + std::to_string(index); }

std::string SqliteDialect::EqualsTerm(const ColumnInfo& column, const std::string& quoted,
                                      const std::string& ph) const {
  // Dates are text: compare them as instants so "2004-03-05" equals "2004-03-05 00:00:00".
  if (column.type == Value::Type::Date || column.type == Value::Type::Timestamp) {
    return "julianday(" + quoted + ")=julianday(" + ph + ")";
  }
  return quoted + "=" + ph;
}

// AUTOINCREMENT: a number is never handed out twice, not even after the latest row is deleted.
std::string SqliteDialect::AutoIncrementKey(const std::string& name) const {
  return name + " INTEGER PRIMARY KEY AUTOINCREMENT";
}

std::string SqliteDialect::CreateEmptyTempTable(const std::string& name,
                                                const std::string& select) const {
  return "CREATE TEMP TABLE " + name + " AS " + select + " WHERE 0";
}

// SQLite's planner does without: it keeps statistics only where ANALYZE has been run.
std::string SqliteDialect::RefreshStatistics(const std::string&) const { return {}; }

}  // namespace quay
