/*
 * Encodes rows for PostgreSQL's binary COPY by appending to a string the caller owns. A caller
 * first asks BinaryCopyTakes about its value and column types, then appends the header once, a
 * field count before the fields of a row, and the trailer last. Nothing here tracks that order or
 * counts the fields, so the caller must keep both right.
 */
#include "shared/db/copy_binary.h"

#include <cstring>

#include "shared/db/db_error.h"
#include "shared/db/ole_date.h"
#include "shared/db/postgres_type_oids.h"
#include "shared/text.h"

namespace quay {
namespace {

// PostgreSQL counts timestamps in microseconds from 2000-01-01 00:00:00.
constexpr int64_t kMicrosPerDay = 86400LL * 1000000;
// From 0001-01-01 (the start of Value::Timestamp) to 2000-01-01.
constexpr int64_t kTimestampToPostgresDays = 730119;

// Copies the bit pattern into an integer, so doubles and negative numbers go through the same
// shifts, then writes the highest byte first. A 4-byte 8 starts at shift 24 and comes out as 00 00
// 00 08.
template <typename T>
void AppendBigEndian(std::string& out, T value) {
  uint64_t v = 0;
  std::memcpy(&v, &value, sizeof value);
  for (int shift = static_cast<int>(sizeof value) * 8 - 8; shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>((v >> shift) & 0xff));
  }
}

// A date as both engines store it, to the millisecond, in PostgreSQL's count.
int64_t PostgresMicrosOfDate(double oleDate) {
  const DateParts p = RoundedParts(oleDate, 1000);
  // Days before 2000 are negative and the time of day is still added forwards: 1999-12-31 23:00 is
  // -1 day plus 82,800 seconds, or -3,600,000,000 microseconds.
  const int64_t days =
      DaysFromCivil(p.year, static_cast<unsigned>(p.month), static_cast<unsigned>(p.day)) -
      DaysFromCivil(2000, 1, 1);
  // The cast widens the sum before it is multiplied: 82,800 seconds in microseconds no longer fit
  // in 32 bits.
  return days * kMicrosPerDay +
         (static_cast<int64_t>(p.hour) * 3600 + p.minute * 60 + p.second) * 1000000 + p.microsecond;
}

}  // namespace

bool BinaryCopyTakes(Value::Type type, uint32_t oid) {
  switch (type) {
    case Value::Type::Int:
      // The server does not convert binary fields, so the width sent must be the column's. An Int
      // can be widened to 8 bytes, but an Int64 might not fit in 4.
      return oid == pg_type::kInt4 || oid == pg_type::kInt8;
    case Value::Type::Int64:
      return oid == pg_type::kInt8;
    case Value::Type::Double:
      return oid == pg_type::kFloat8;
    case Value::Type::Text:
      return oid == pg_type::kText || oid == pg_type::kVarchar || oid == pg_type::kBpchar;
    case Value::Type::Bool:
      return oid == pg_type::kBool;
    // A date without a zone into timestamptz is read in the session's zone: text only.
    case Value::Type::Date:
      return oid == pg_type::kTimestamp;
    case Value::Type::Timestamp:
      return oid == pg_type::kTimestamp || oid == pg_type::kTimestamptz;
    // NULL has no type to match, so it gets false here although AppendBinaryCopyValue can write it
    // to any column.
    case Value::Type::Null:
    case Value::Type::Bytes:
    case Value::Type::Decimal:
      return false;
  }
  return false;
}

void AppendBinaryCopyHeader(std::string& out) {
  // The length is given because the signature ends in a zero byte, which an append of a C string
  // would leave out.
  out.append("PGCOPY\n\xff\r\n\0", 11);
  AppendBigEndian<int32_t>(out, 0);  // flags
  AppendBigEndian<int32_t>(out, 0);  // no header extension
}

void AppendBinaryCopyRow(std::string& out, int16_t fields) { AppendBigEndian(out, fields); }

void AppendBinaryCopyLength(std::string& out, int32_t utf8Bytes) {
  AppendBigEndian(out, utf8Bytes);
}

void AppendBinaryCopyValue(std::string& out, const Value& value, uint32_t oid) {
  switch (value.type()) {
    case Value::Type::Null:
      // The length -1 stands alone; no value bytes follow it.
      AppendBigEndian<int32_t>(out, -1);
      return;
    case Value::Type::Int:
      if (oid == pg_type::kInt8) {
        AppendBigEndian<int32_t>(out, 8);
        AppendBigEndian<int64_t>(out, value.AsInt());
      } else {
        AppendBigEndian<int32_t>(out, 4);
        AppendBigEndian<int32_t>(out, value.AsInt());
      }
      return;
    case Value::Type::Int64:
      AppendBigEndian<int32_t>(out, 8);
      AppendBigEndian<int64_t>(out, value.AsInt64());
      return;
    case Value::Type::Double:
      AppendBigEndian<int32_t>(out, 8);
      AppendBigEndian<double>(out, value.AsDouble());
      return;
    case Value::Type::Text: {
      // Converted as the text format converts it: a lone surrogate as U+FFFD.
      AppendBigEndian<int32_t>(out, static_cast<int32_t>(Utf8Length(value.AsText())));
      // Must write exactly the number of bytes announced above, or the server would misread what
      // follows. The length counts UTF-8 bytes, not UTF-16 units: "é" is one unit but two bytes.
      AppendUtf8(out, value.AsText());
      return;
    }
    case Value::Type::Bool:
      AppendBigEndian<int32_t>(out, 1);
      out.push_back(value.AsBool() ? 1 : 0);
      return;
    case Value::Type::Date:
      AppendBigEndian<int32_t>(out, 8);
      AppendBigEndian<int64_t>(out, PostgresMicrosOfDate(value.AsDouble()));
      return;
    case Value::Type::Timestamp:
      AppendBigEndian<int32_t>(out, 8);
      // Moves the zero point from 0001-01-01 to 2000-01-01, so midnight on 2000-01-01 becomes 0.
      AppendBigEndian<int64_t>(out, value.AsInt64() - kTimestampToPostgresDays * kMicrosPerDay);
      return;
    case Value::Type::Bytes:
    case Value::Type::Decimal:
      break;
  }
  // Only pairs BinaryCopyTakes takes come here; storing anything else as NULL would lose it.
  throw DbError(DbError::kFail, u"a " + FromUtf8(TypeName(value.type())) +
                                    u" value has no binary COPY form");
}

// Takes the place of a row's field count, so it belongs after a complete row.
void AppendBinaryCopyTrailer(std::string& out) { AppendBigEndian<int16_t>(out, -1); }

}  // namespace quay
