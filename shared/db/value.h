// Value: one tagged database value (NULL, 32-bit int, double, OLE date, UTF-16 text, bytes,
// and the exact kinds: 64-bit int, decimal text, boolean, timestamp with microseconds), the
// representation in which the database access layer hands values to and takes them from its
// callers. The exact kinds are read only by a connection that asked for them
// (Connection::SetExactValues). A plain copyable value; thread-compatible.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quay {

class Value {
 public:
  enum class Type : uint8_t { Null, Int, Double, Date, Text, Bytes, Int64, Decimal, Bool, Timestamp };
  using Bytes = std::vector<uint8_t>;

  Value() = default;  // NULL
  static Value Null() { return Value(); }
  static Value Int(int32_t v) { return Value(Type::Int, v); }
  static Value Double(double v) { return Value(Type::Double, v); }
  static Value Date(double oleDate) { return Value(Type::Date, oleDate); }
  static Value Text(std::u16string v) {
    if (v.size() > kSharedAbove) {
      return Value(Type::Text, std::make_shared<const std::u16string>(std::move(v)));
    }
    return Value(Type::Text, std::move(v));
  }
  static Value Blob(Bytes v) {
    if (v.size() > kSharedAbove)
      return Value(Type::Bytes, std::make_shared<const Bytes>(std::move(v)));
    return Value(Type::Bytes, std::move(v));
  }
  static Value Int64(int64_t v) { return Value(Type::Int64, v); }
  // A decimal number as plain text: an optional "-", digits, optionally "." and digits
  // (IsDecimalText). The caller checks the form; the text is kept as given, scale included.
  static Value Decimal(std::string v) { return Value(Type::Decimal, std::move(v)); }
  static Value Bool(bool v) { return Value(Type::Bool, v); }
  // Microseconds since 0001-01-01 00:00:00 (shared/db/timestamp.h), a time without a zone.
  static Value Timestamp(int64_t micros) { return Value(Type::Timestamp, micros); }

  Type type() const { return type_; }
  bool IsNull() const { return type_ == Type::Null; }

  // The stored representation; calling the accessor of another tag is a programming error
  // (std::bad_variant_access).
  int32_t AsInt() const { return std::get<int32_t>(data_); }
  double AsDouble() const { return std::get<double>(data_); }  // Double and Date
  const std::u16string& AsText() const {
    if (const auto* shared = std::get_if<SharedText>(&data_)) return **shared;
    return std::get<std::u16string>(data_);
  }
  const Bytes& AsBytes() const {
    if (const auto* shared = std::get_if<SharedBytes>(&data_)) return **shared;
    return std::get<Bytes>(data_);
  }
  int64_t AsInt64() const { return std::get<int64_t>(data_); }  // Int64 and Timestamp
  const std::string& AsDecimal() const { return std::get<std::string>(data_); }
  bool AsBool() const { return std::get<bool>(data_); }
  // The bytes to change in place; bytes shared with copies of this value are copied first.
  Bytes& MutableBytes() {
    if (const auto* shared = std::get_if<SharedBytes>(&data_)) data_ = Bytes(**shared);
    return std::get<Bytes>(data_);
  }

  // Equality of tag and content (doubles compared as numbers).
  bool operator==(const Value& other) const {
    if (type_ != other.type_) return false;
    if (type_ == Type::Text) return AsText() == other.AsText();
    if (type_ == Type::Bytes) return AsBytes() == other.AsBytes();
    return data_ == other.data_;
  }

  // The value's text form: "NULL", "42", "1.5", "2004-03-05 12:00:00", the text itself, the
  // bytes in lower-case hex, the decimal text, "true"/"false", or "2004-03-05 12:00:00.000001"
  // for a timestamp. The data file's text fields carry it, and catalog readers, dumps and
  // tests compare it, so it never changes for a kind once written.
  std::u16string ToText() const;
  // The value as an error message names it. The same as ToText today; kept apart so that a
  // message may change its form without touching what files and catalogs hold.
  std::u16string MessageText() const { return ToText(); }

 private:
  // Texts and bytes longer than this are held once however often the value is copied: one
  // large value of an import is shared by the decoded row, the record set's row and the
  // statement's parameters instead of being held three times. The content never changes.
  static constexpr size_t kSharedAbove = 16 * 1024;
  using SharedText = std::shared_ptr<const std::u16string>;
  using SharedBytes = std::shared_ptr<const Bytes>;

  template <typename T>
  Value(Type t, T v) : type_(t), data_(std::move(v)) {}

  Type type_ = Type::Null;
  std::variant<std::monostate, int32_t, double, std::u16string, Bytes, int64_t, bool, std::string,
               SharedText, SharedBytes>
      data_;
};

// Lenient reads of bookkeeping and catalog rows, whose engines and drivers hand one column back
// as different kinds (an integer, a double, a text of digits):
// the number as a 64-bit integer (a double rounded, a text of decimal digits read), nothing
// for any other kind or text;
std::optional<int64_t> LenientInt64(const Value& v);
// a text as it is, null as "", any other kind as its ToText().
std::u16string LenientText(const Value& v);

// Name of a tag, for messages: "NULL", "int", "double", "date", "text", "bytes", "int64",
// "decimal", "bool", "timestamp".
const char* TypeName(Value::Type type);

// Shortest text that reads back as the same double ("1.5", "0.1", "1e+300").
std::string ShortestDouble(double v);

}  // namespace quay
