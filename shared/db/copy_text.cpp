#include "shared/db/copy_text.h"

#include <charconv>

#include "shared/db/ole_date.h"
#include "shared/db/timestamp.h"
#include "shared/text.h"

namespace quay {
namespace {

void AppendEscaped(std::string& line, const std::string& text) {
  for (char c : text) {
    switch (c) {
      case '\\': line += "\\\\"; break;
      case '\t': line += "\\t"; break;
      case '\n': line += "\\n"; break;
      case '\r': line += "\\r"; break;
      default: line.push_back(c);
    }
  }
}

}  // namespace

void AppendCopyText(std::string& line, std::u16string_view text) {
  AppendEscaped(line, ToUtf8(text));
}

void AppendCopyValue(std::string& line, const Value& value) {
  switch (value.type()) {
    case Value::Type::Null: line += "\\N"; return;
    case Value::Type::Int: {
      char buf[16];
      const auto end = std::to_chars(buf, buf + sizeof buf, value.AsInt()).ptr;
      line.append(buf, end);
      return;
    }
    case Value::Type::Double: line += ShortestDouble(value.AsDouble()); return;
    // Rounded to the millisecond as a bound date is: microseconds of a double near the year
    // 9999 are noise (23:59:59 would be stored as 23:59:59.000005).
    case Value::Type::Date: line += FormatStoredDate(value.AsDouble()); return;
    case Value::Type::Text: AppendCopyText(line, value.AsText()); return;
    case Value::Type::Int64: line += std::to_string(value.AsInt64()); return;
    case Value::Type::Decimal: line += value.AsDecimal(); return;  // digits, "-" and "."
    case Value::Type::Bool: line += value.AsBool() ? "t" : "f"; return;
    case Value::Type::Timestamp:
      // In UTC, as bound: a timestamptz column takes the instant, a timestamp column the time.
      line += FormatTimestamp(value.AsInt64());
      line += "+00";
      return;
    case Value::Type::Bytes: {
      static const char kHex[] = "0123456789abcdef";
      line += "\\\\x";  // bytea's "\x" prefix, its backslash escaped for COPY
      for (uint8_t b : value.AsBytes()) {
        line.push_back(kHex[b >> 4]);
        line.push_back(kHex[b & 15]);
      }
      return;
    }
  }
}

}  // namespace quay
