/*
 * Turns libpq's results into Value rows and Value parameters into the arrays libpq sends. For a
 * result, Columns first gives each column a type OID and a tag through TagFromOid, and ReadRow
 * then hands both to ValueFromText for each cell that is not null. UnescapeCopyField restores a
 * field of a COPY line to the same text form, so both routes can share that conversion.
 * BoundParams goes the other way, and MessageError and Fail turn error messages into DbError. The
 * tag decides first: an exact one overrides the OID, and the OID picks the conversion only for the
 * rest.
 */
#include "shared/db/postgres_values.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "shared/db/decimal_text.h"
#include "shared/db/ole_date.h"
#include "shared/db/postgres_type_oids.h"
#include "shared/db/timestamp.h"
#include "shared/text.h"

namespace quay::postgres {
namespace {

using namespace pg_type;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The exact kind `tag` of a value from its text form; a text the kind cannot hold (a numeric
// "NaN", an "infinity" or BC date) stays text, for the writer to refuse by name.
Value ExactFromText(const char* p, size_t n, Value::Type tag) {
  const std::string_view text(p, n);
  switch (tag) {
    case Value::Type::Int64: {
      // As SQLite gives them: within 32 bits an int, beyond a 64-bit integer.
      const long long v = std::strtoll(p, nullptr, 10);
      if (v >= INT32_MIN && v <= INT32_MAX) return Value::Int(static_cast<int32_t>(v));
      return Value::Int64(v);
    }
    case Value::Type::Decimal:
      if (IsDecimalText(text)) return Value::Decimal(std::string(text));
      break;
    case Value::Type::Bool: return Value::Bool(n > 0 && p[0] == 't');
    case Value::Type::Timestamp:
      if (auto micros = ParseTimestamp(text)) return Value::Timestamp(*micros);
      break;
    default: break;
  }
  return Value::Text(FromUtf8(text));
}

// The tags that TagFromOid gives only when asked for exact values; ValueFromText sends them to
// ExactFromText without looking at the OID.
bool IsExactTag(Value::Type tag) {
  return tag == Value::Type::Int64 || tag == Value::Type::Decimal || tag == Value::Type::Bool ||
         tag == Value::Type::Timestamp;
}

Value ReadValue(const PGresult* r, int row, int col, const ColumnInfo& column) {
  // Null has to be tested first: libpq gives an empty string for a null cell, which would
  // otherwise read as an empty text or a zero.
  if (PQgetisnull(r, row, col)) return Value();
  return ValueFromText(PQgetvalue(r, row, col), static_cast<size_t>(PQgetlength(r, row, col)),
                       column.engineType, column.type);
}

}  // namespace

DbError MessageError(std::string text) {
  // Only a prefix is cut: rfind from position 0 can match nowhere else, so the same words later in
  // the message stay.
  if (text.rfind("ERROR:  ", 0) == 0) text.erase(0, 8);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return DbError(DbError::kFail, FromUtf8(text));
}

void Fail(PGconn* conn, const PGresult* result) {
  // libpq returns an empty string, not null, for a result without an error, so emptiness also
  // leads to the connection's message.
  const char* msg = result ? PQresultErrorMessage(result) : nullptr;
  if (!msg || !*msg) msg = PQerrorMessage(conn);
  throw MessageError(msg ? msg : "");
}

Value::Type TagFromOid(Oid type, bool exact) {
  if (exact) {
    switch (type) {
      case kInt8: return Value::Type::Int64;
      case kNumeric: return Value::Type::Decimal;
      case kBool: return Value::Type::Bool;
      case kDate: case kTimestamp: case kTimestamptz: return Value::Type::Timestamp;
      default: break;
    }
  }
  // Also reached with `exact` for types that have no exact kind: int4 is Int either way, while
  // int8 is Int64 when exact and Int when not.
  switch (type) {
    case kBool: case kInt2: case kInt4: case kInt8: case kOid: return Value::Type::Int;
    case kFloat4: case kFloat8: case kNumeric: return Value::Type::Double;
    case kDate: case kTimestamp: case kTimestamptz: return Value::Type::Date;
    case kBytea: return Value::Type::Bytes;
    default: return Value::Type::Text;
  }
}

// `p` must be zero-terminated as well as `n` long, because strtoll and strtod stop at the
// terminator and never look at `n`.
Value ValueFromText(const char* p, size_t n, Oid type, Value::Type tag) {
  if (IsExactTag(tag)) return ExactFromText(p, n, tag);
  switch (type) {
    case kBool: return Value::Int(p[0] == 't' ? 1 : 0);
    case kInt2: case kInt4: case kInt8: case kOid: {
      const long long v = std::strtoll(p, nullptr, 10);
      // A column tagged Int can still yield a Double: 2147483647 stays an Int, 2147483648 becomes
      // a Double, and past 2^53 the nearest double may differ from the stored integer.
      if (v >= INT32_MIN && v <= INT32_MAX) return Value::Int(static_cast<int32_t>(v));
      return Value::Double(static_cast<double>(v));
    }
    case kFloat4: case kFloat8: case kNumeric: return Value::Double(std::strtod(p, nullptr));
    case kDate: case kTimestamp: case kTimestamptz:
      if (auto d = ParseIsoDate(std::string_view(p, n))) return Value::Date(*d);
      return Value::Text(FromUtf8(std::string_view(p, n)));  // infinity, BC dates
    case kBytea: {
      Value::Bytes bytes;
      // The server's hex form, two digits a byte after the prefix: \x4869 has n = 6, so the loop
      // runs at i = 2 and 4 and gives the bytes 0x48 and 0x69. Text without the prefix is the
      // older escape form, which libpq decodes.
      if (n >= 2 && p[0] == '\\' && p[1] == 'x') {
        bytes.reserve((n - 2) / 2);
        for (size_t i = 2; i + 1 < n; i += 2) {
          bytes.push_back(static_cast<uint8_t>(HexDigit(p[i]) * 16 + HexDigit(p[i + 1])));
        }
      } else {
        size_t len = 0;
        unsigned char* raw = PQunescapeBytea(reinterpret_cast<const unsigned char*>(p), &len);
        if (raw) bytes.assign(raw, raw + len);
        // The buffer was allocated inside libpq and must be released by it; a null pointer is
        // accepted.
        PQfreemem(raw);
      }
      return Value::Blob(std::move(bytes));
    }
    default: return Value::Text(FromUtf8(std::string_view(p, n)));
  }
}

std::vector<ColumnInfo> Columns(const PGresult* r, bool exact) {
  std::vector<ColumnInfo> columns(static_cast<size_t>(PQnfields(r)));
  for (size_t i = 0; i < columns.size(); ++i) {
    ColumnInfo& c = columns[i];
    c.name = FromUtf8(PQfname(r, static_cast<int>(i)));
    c.engineType = PQftype(r, static_cast<int>(i));
    c.type = TagFromOid(c.engineType, exact);
    // Only bpchar, the blank-padded character type, is marked; varchar and text are not.
    c.fixedChar = c.engineType == kBpchar;
  }
  return columns;
}

void ReadRow(const PGresult* r, int row, const std::vector<ColumnInfo>& columns,
             std::vector<Value>& out) {
  // `out` may come from an earlier row: every element is overwritten, so nothing of that row
  // remains. `columns` must describe this same result, since its size sets how many fields are
  // read.
  out.resize(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    out[i] = ReadValue(r, row, static_cast<int>(i), columns[i]);
  }
}

// The caller must recognise the null marker \N before calling, because here it would come out as
// the plain letter N.
void UnescapeCopyField(const char* p, const char* end, std::string& out) {
  out.clear();
  while (p < end) {
    const char c = *p++;
    // Ordinary characters are copied as they are, and so is a backslash that ends the field, as
    // nothing follows it to escape.
    if (c != '\\' || p == end) {
      out.push_back(c);
      continue;
    }
    const char e = *p++;
    switch (e) {
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'v': out.push_back('\v'); break;
      case 'x': {
        // Takes at most two hex digits: \x41 gives 4 * 16 + 1 = 65, the letter A. With no digit
        // after it, the x stands for itself.
        int v = 0, digits = 0;
        while (digits < 2 && p < end && HexDigit(*p) >= 0) v = v * 16 + HexDigit(*p++), ++digits;
        if (digits == 0) {
          out.push_back('x');
        } else {
          out.push_back(static_cast<char>(v));
        }
        break;
      }
      default:
        if (e >= '0' && e <= '7') {
          // Up to three octal digits, the first already read: \101 goes 1, 8, 65 and gives A.
          int v = e - '0', digits = 1;
          while (digits < 3 && p < end && *p >= '0' && *p <= '7') v = v * 8 + (*p++ - '0'), ++digits;
          out.push_back(static_cast<char>(v));
        } else {
          // Any other escaped character stands for itself, which is how a doubled backslash
          // becomes one.
          out.push_back(e);
        }
    }
  }
}

// `values` points into the strings of `texts`, so `texts` gets its full size up front and must not
// change while the pointers are in use. Bytes are not copied; their pointers lead into `params`.
BoundParams::BoundParams(const std::vector<Value>& params)
    : texts(params.size()),
      values(params.size(), nullptr),
      lengths(params.size(), 0),
      formats(params.size(), 0) {
  for (size_t i = 0; i < params.size(); ++i) {
    const Value& v = params[i];
    switch (v.type()) {
      // The null pointer set at construction stays, which is how libpq is told of an SQL NULL.
      case Value::Type::Null: continue;
      case Value::Type::Int: texts[i] = std::to_string(v.AsInt()); break;
      case Value::Type::Double: texts[i] = ShortestDouble(v.AsDouble()); break;
      case Value::Type::Date: texts[i] = FormatStoredDate(v.AsDouble()); break;
      case Value::Type::Text: texts[i] = ToUtf8(v.AsText()); break;
      case Value::Type::Int64: texts[i] = std::to_string(v.AsInt64()); break;
      case Value::Type::Decimal: texts[i] = v.AsDecimal(); break;
      case Value::Type::Bool: texts[i] = v.AsBool() ? "true" : "false"; break;
      case Value::Type::Timestamp:
        // In UTC: a timestamptz column takes the instant, a timestamp column ignores the
        // zone and takes the time as it is.
        texts[i] = FormatTimestamp(v.AsInt64()) + "+00";
        break;
      case Value::Type::Bytes:
        values[i] = reinterpret_cast<const char*>(v.AsBytes().data());
        // An empty vector may have a null data pointer, which libpq would send as NULL; a pointer
        // to "" with length 0 keeps it an empty bytea.
        if (!values[i]) values[i] = "";
        lengths[i] = static_cast<int>(v.AsBytes().size());
        // Format 1 is libpq's binary format, so the bytes need no escaping and may contain zeros;
        // the length then says where they end.
        formats[i] = 1;
        bytes += v.AsBytes().size();
        continue;
    }
    values[i] = texts[i].c_str();
    lengths[i] = static_cast<int>(texts[i].size());
    bytes += texts[i].size();
  }
}

}  // namespace quay::postgres
