/*
 * Turns tagged values into text and reads loosely typed ones back. ToText picks the form by tag
 * and leaves doubles to ShortestDouble and dates and timestamps to their formatters. The lenient
 * readers accept several tags for one meaning, and LenientInt64 reports what it cannot read as an
 * empty optional instead of throwing.
 */
#include "shared/db/value.h"

#include <charconv>
#include <cmath>

#include "shared/db/ole_date.h"
#include "shared/db/timestamp.h"
#include "shared/text.h"

namespace quay {

const char* TypeName(Value::Type type) {
  switch (type) {
    case Value::Type::Null: return "NULL";
    case Value::Type::Int: return "int";
    case Value::Type::Double: return "double";
    case Value::Type::Date: return "date";
    case Value::Type::Text: return "text";
    case Value::Type::Bytes: return "bytes";
    case Value::Type::Int64: return "int64";
    case Value::Type::Decimal: return "decimal";
    case Value::Type::Bool: return "bool";
    case Value::Type::Timestamp: return "timestamp";
  }
  return "?";
}

std::string ShortestDouble(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  // to_chars writes no terminating zero, so the end pointer sets the length.
  return std::string(buf, r.ptr);
}

std::u16string Value::ToText() const {
  switch (type_) {
    case Type::Null: return u"NULL";
    case Type::Int: return DecimalText(AsInt());
    case Type::Double: return FromUtf8(ShortestDouble(AsDouble()));
    case Type::Date: return FromUtf8(FormatIsoDate(AsDouble()));
    case Type::Text: return AsText();
    case Type::Bytes: {
      static const char16_t kHex[] = u"0123456789abcdef";
      std::u16string out;
      for (uint8_t b : AsBytes()) {
        // High half first: the byte 175 gives "af".
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
      }
      return out;
    }
    case Type::Int64: return FromUtf8(std::to_string(AsInt64()));
    case Type::Decimal: return FromUtf8(AsDecimal());
    case Type::Bool: return AsBool() ? u"true" : u"false";
    case Type::Timestamp: return FromUtf8(FormatTimestamp(AsInt64()));
  }
  return u"";
}

std::optional<int64_t> LenientInt64(const Value& v) {
  switch (v.type()) {
    case Value::Type::Int: return v.AsInt();
    case Value::Type::Int64: return v.AsInt64();
    // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
    case Value::Type::Double: return static_cast<int64_t>(std::llround(v.AsDouble()));
    case Value::Type::Text: {
      const std::string text = ToUtf8(v.AsText());
      int64_t n = 0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
      // The whole text must be one number in range: "12a" stops early, and "+5" or " 5" is not
      // accepted by from_chars.
      if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
      }
      return n;
    }
    default: return std::nullopt;
  }
}

std::u16string LenientText(const Value& v) {
  if (v.type() == Value::Type::Text) return v.AsText();
  // Tested before ToText, which would give the word "NULL".
  if (v.IsNull()) return u"";
  return v.ToText();
}

}  // namespace quay
