#include "shared/db/value.h"

#include <charconv>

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
  return std::string(buf, r.ptr);
}

std::u16string Value::DebugText() const {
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

}  // namespace quay
