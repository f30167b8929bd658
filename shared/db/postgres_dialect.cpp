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

}  // namespace quay
