// Value: one tagged database value (NULL, 32-bit int, double, OLE date, UTF-16 text, bytes),
// the representation in which the database access layer hands values to and takes them from
// its callers. A plain copyable value; thread-compatible.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace quay {

class Value {
 public:
  enum class Type : uint8_t { Null, Int, Double, Date, Text, Bytes };
  using Bytes = std::vector<uint8_t>;

  Value() = default;  // NULL
  static Value Null() { return Value(); }
  static Value Int(int32_t v) { return Value(Type::Int, v); }
  static Value Double(double v) { return Value(Type::Double, v); }
  static Value Date(double oleDate) { return Value(Type::Date, oleDate); }
  static Value Text(std::u16string v) { return Value(Type::Text, std::move(v)); }
  static Value Blob(Bytes v) { return Value(Type::Bytes, std::move(v)); }

  Type type() const { return type_; }
  bool IsNull() const { return type_ == Type::Null; }

  // The stored representation; calling the accessor of another tag is a programming error
  // (std::bad_variant_access).
  int32_t AsInt() const { return std::get<int32_t>(data_); }
  double AsDouble() const { return std::get<double>(data_); }  // Double and Date
  const std::u16string& AsText() const { return std::get<std::u16string>(data_); }
  const Bytes& AsBytes() const { return std::get<Bytes>(data_); }
  Bytes& MutableBytes() { return std::get<Bytes>(data_); }

  // Equality of tag and content (doubles compared as numbers).
  bool operator==(const Value& other) const {
    return type_ == other.type_ && data_ == other.data_;
  }

  // A short readable form for messages and tools: "NULL", "42", "1.5", "2004-03-05 12:00:00",
  // the text itself, or the bytes in lower-case hex.
  std::u16string DebugText() const;

 private:
  template <typename T>
  Value(Type t, T v) : type_(t), data_(std::move(v)) {}

  Type type_ = Type::Null;
  std::variant<std::monostate, int32_t, double, std::u16string, Bytes> data_;
};

// Name of a tag, for messages: "NULL", "int", "double", "date", "text", "bytes".
const char* TypeName(Value::Type type);

// Shortest text that reads back as the same double ("1.5", "0.1", "1e+300").
std::string ShortestDouble(double v);

}  // namespace quay
