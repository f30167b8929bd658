#include "shared/db/postgres_dialect.h"

#include "shared/db/postgres_type_oids.h"

namespace quay {

const PostgresDialect& PostgresDialect::Instance() {
  static const PostgresDialect dialect;
  return dialect;
}

std::string PostgresDialect::Placeholder(int index) const { return "$" + std::to_string(index); }

std::string PostgresDialect::EqualsTerm(const ColumnInfo& column, const std::string& q,
                                        const std::string& ph) const {
  using namespace pg_type;
  switch (column.engineType) {
    case kFloat4: return q + "=" + ph + "::float4";
    case kNumeric:
      // An exact decimal is compared as the number it is, not as the nearest double.
      if (column.type == Value::Type::Decimal) return q + "=" + ph + "::numeric";
      return q + "::float8=" + ph + "::float8";
    case kFloat8: return q + "::float8=" + ph + "::float8";
    case kDate: return q + "=" + ph + "::date";
    case kTimestamp: return q + "=" + ph + "::timestamp";
    case kTimestamptz: return q + "=" + ph + "::timestamptz";
    case kBool: case kInt2: case kInt4: case kInt8: case kOid: case kText: case kVarchar:
    case kBpchar: case kChar: case kName: case kBytea:
      return q + "=" + ph;
    default:  // types without an equality operator (json, xml, ...) compare as text
      return q + "::text=" + ph + "::text";
  }
}

std::string PostgresDialect::AutoIncrementKey(const std::string& name) const {
  return name + " BIGSERIAL PRIMARY KEY";
}

std::string PostgresDialect::Int64Constant(int64_t value) const {
  return std::to_string(value) + "::int8";
}

std::string PostgresDialect::CreateEmptyTempTable(const std::string& name,
                                                  const std::string& select) const {
  return "CREATE TEMP TABLE " + name + " AS " + select + " WITH NO DATA";
}

// Autovacuum never analyses a temporary table: without this the planner guesses its size.
std::string PostgresDialect::RefreshStatistics(const std::string& table) const {
  return "ANALYZE " + table;
}

}  // namespace quay
