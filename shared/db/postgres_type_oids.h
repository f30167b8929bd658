// The type OIDs of pg_type that the PostgreSQL backend and its dialect tell apart. Fixed by
// the server's catalog for built-in types.
#pragma once

#include <cstdint>

namespace quay::pg_type {

constexpr uint32_t kBool = 16, kBytea = 17, kChar = 18, kName = 19, kInt8 = 20, kInt2 = 21,
                   kInt4 = 23, kText = 25, kOid = 26, kFloat4 = 700, kFloat8 = 701,
                   kBpchar = 1042, kVarchar = 1043, kDate = 1082, kTimestamp = 1114,
                   kTimestamptz = 1184, kNumeric = 1700;

}  // namespace quay::pg_type
