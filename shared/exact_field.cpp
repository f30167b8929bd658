/*
 * Converts values between their database kinds and the bytes of the exact types. On the way out,
 * EncodeExactValue passes the value to one of the helpers ending in "Of", which returns what will
 * be written or throws FieldValueError; bytes are appended only after that, so a refused value
 * adds nothing to the row. On the way in, DecodeExactValue reads at the row's cursor and checks
 * counts, digits and ranges, throwing DataFileError. The key functions at the end work on rows
 * that are already decoded.
 */
#include "shared/exact_field.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "shared/data_file.h"
#include "shared/db/decimal_text.h"
#include "shared/db/timestamp.h"
#include "shared/decoded_row.h"
#include "shared/row_buffer.h"
#include "shared/table_def.h"
#include "shared/text.h"

namespace quay {
namespace {

std::u16string TypeWord(FieldType type) { return std::u16string(FieldTypeName(type)); }

// Never returns, so the helpers below can end a branch with it and need no dummy return value.
[[noreturn]] void Refuse(FieldType type, const std::u16string& field, const Value& value,
                         const std::u16string& why) {
  throw FieldValueError(u"the value " + value.MessageText() + u" of field " + field +
                        u" cannot be written as " + TypeWord(type) + u": " + why);
}

[[noreturn]] void Malformed(const std::u16string& field, const std::u16string& what) {
  throw DataFileError(DataFileFormatWrong(u"field " + field + u" " + what));
}

int64_t Int64Of(const std::u16string& field, const Value& value) {
  switch (value.type()) {
    case Value::Type::Int: return value.AsInt();
    case Value::Type::Int64: return value.AsInt64();
    case Value::Type::Double: {
      const double d = value.AsDouble();
      // NaN fails the first comparison and the infinities fail the range. The upper bound is
      // exclusive because 2^63 is a double but not an int64_t, and casting a double outside the
      // range is undefined behaviour.
      if (std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
        return static_cast<int64_t>(d);
      }
      Refuse(FieldType::Int64, field, value, u"it is not a whole number within 64 bits");
    }
    case Value::Type::Decimal: {
      const std::string canonical = CanonicalDecimal(value.AsDecimal());
      // Twenty characters are a sign and 19 digits, enough for the longest int64,
      // -9223372036854775808. Anything longer is refused without being parsed.
      if (canonical.find('.') == std::string::npos && canonical.size() <= 20) {
        // strtoll reports overflow only through errno and leaves an old error in place, so errno
        // is cleared first. 9223372036854775808 has 19 characters, passes the length test and is
        // caught here.
        errno = 0;
        const long long v = std::strtoll(canonical.c_str(), nullptr, 10);
        if (errno == 0) return v;
      }
      Refuse(FieldType::Int64, field, value, u"it is not a whole number within 64 bits");
    }
    default: Refuse(FieldType::Int64, field, value, u"it is not a number");
  }
}

std::string DecimalOf(const std::u16string& field, const Value& value) {
  switch (value.type()) {
    case Value::Type::Int: return std::to_string(value.AsInt());
    case Value::Type::Int64: return std::to_string(value.AsInt64());
    // The digits go out as they stand, so 1.10 keeps its trailing zero.
    case Value::Type::Decimal: return value.AsDecimal();
    case Value::Type::Double:
      if (auto plain = DecimalFromDouble(value.AsDouble())) return *plain;
      Refuse(FieldType::Decimal, field, value, u"a decimal has digits only");
    case Value::Type::Text: {
      const std::string text = ToUtf8(value.AsText());
      if (IsDecimalText(text)) return text;
      Refuse(FieldType::Decimal, field, value, u"it is not a decimal number");
    }
    default: Refuse(FieldType::Decimal, field, value, u"it is not a number");
  }
}

// Numbers other than 0 and 1 and all kinds not listed, text included, leave the switch and meet
// the one refusal at the end.
bool BoolOf(const std::u16string& field, const Value& value) {
  switch (value.type()) {
    case Value::Type::Bool: return value.AsBool();
    case Value::Type::Int:
      if (value.AsInt() == 0 || value.AsInt() == 1) return value.AsInt() == 1;
      break;
    case Value::Type::Int64:
      if (value.AsInt64() == 0 || value.AsInt64() == 1) return value.AsInt64() == 1;
      break;
    default: break;
  }
  Refuse(FieldType::Bool, field, value, u"a boolean is true or false (1 or 0)");
}

constexpr const char16_t* kTimestampRange =
    u"a data file carries timestamps from 0001-01-01 00:00:00 to 9999-12-31 23:59:59.999999";

// Brings three kinds to microseconds. A conversion that yields nothing and a time outside the
// range end in the same refusal; the empty case is tested first because the range check reads the
// number.
int64_t TimestampOf(const std::u16string& field, const Value& value) {
  std::optional<int64_t> micros;
  switch (value.type()) {
    case Value::Type::Timestamp: micros = value.AsInt64(); break;
    case Value::Type::Date: micros = TimestampFromOleDate(value.AsDouble()); break;
    case Value::Type::Text: micros = ParseTimestamp(ToUtf8(value.AsText())); break;
    default: Refuse(FieldType::Timestamp, field, value, u"it is not a time");
  }
  if (!micros || !TimestampInRange(*micros)) {
    Refuse(FieldType::Timestamp, field, value, kTimestampRange);
  }
  return *micros;
}

// Copies the eight bytes as they lie in memory, the counterpart of the plain eight-byte appends in
// EncodeExactValue.
int64_t ReadInt64(RowBuffer& row) {
  int64_t v = 0;
  row.Read(&v, 8);
  return v;
}

}  // namespace

bool IsExactType(FieldType type) {
  // There is no default label, so a compiler that warns about unhandled enumerators points here
  // when a type is added.
  switch (type) {
    case FieldType::Int64:
    case FieldType::Decimal:
    case FieldType::Bool:
    case FieldType::Timestamp: return true;
    case FieldType::Int:
    case FieldType::Char:
    case FieldType::Varchar:
    case FieldType::Double:
    case FieldType::Date:
    case FieldType::Blob:
    case FieldType::Unknown: return false;
  }
  return false;
}

void EncodeExactValue(FieldType type, const std::u16string& field, const Value& value,
                      RowBuffer& row) {
  // NULL is stopped before the helpers, which would otherwise refuse it with a reason about
  // numbers or times instead of naming the mark to add.
  if (value.IsNull()) {
    Refuse(type, field, value, u"mark the type " + TypeWord(type) + u"? to carry NULL");
  }
  switch (type) {
    case FieldType::Int64: {
      const int64_t v = Int64Of(field, value);
      row.Append(&v, 8, false);
      return;
    }
    case FieldType::Decimal: {
      const std::string text = DecimalOf(field, value);
      // Keeps the cast to int32_t below from overflowing, with ample room left for the count in
      // front of the digits.
      if (text.size() > static_cast<size_t>(INT32_MAX / 2)) {
        Refuse(type, field, value, u"it is too long");
      }
      // The last argument asks for a four-byte count before the digits: 1.10 takes 4 + 4 = 8
      // bytes. The fixed-size types pass false and carry no count.
      row.Append(text.data(), static_cast<int32_t>(text.size()), true);
      return;
    }
    case FieldType::Bool: {
      const uint8_t b = BoolOf(field, value) ? 1 : 0;
      row.Append(&b, 1, false);
      return;
    }
    case FieldType::Timestamp: {
      const int64_t v = TimestampOf(field, value);
      row.Append(&v, 8, false);
      return;
    }
    default: Refuse(type, field, value, u"it is not an exact type");
  }
}

Value DecodeExactValue(FieldType type, const std::u16string& field, RowBuffer& row) {
  switch (type) {
    case FieldType::Int64: return Value::Int64(ReadInt64(row));
    case FieldType::Decimal: {
      const int32_t n = row.ReadInt32();
      // Must come before Take and the cast to size_t, where a negative count would turn into a
      // huge size. Zero is refused as well, since a decimal has at least one digit.
      if (n <= 0) Malformed(field, u"has the decimal count " + DecimalText(n));
      // A count beyond the end of the row throws here, before a string of that size is built.
      const uint8_t* p = row.Take(n);
      std::string text(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
      if (!IsDecimalText(text)) Malformed(field, u"holds no decimal number");
      return Value::Decimal(std::move(text));
    }
    case FieldType::Bool: {
      uint8_t b = 0;
      row.Read(&b, 1);
      if (b > 1) Malformed(field, u"has the bool value " + DecimalText(b));
      return Value::Bool(b == 1);
    }
    case FieldType::Timestamp: {
      const int64_t v = ReadInt64(row);
      if (!TimestampInRange(v)) {
        Malformed(field, u"has the timestamp " + DecimalText(v) +
                             u", outside 0001-01-01 to 9999-12-31");
      }
      return Value::Timestamp(v);
    }
    // Other types give NULL and leave the cursor where it was.
    default: return Value();
  }
}

// The argument says "is NULL" while ReadNullMark returns "a value follows", so the two booleans
// have opposite senses.
void AppendNullMark(RowBuffer& row, bool isNull) {
  const uint8_t mark = isNull ? 0 : 1;
  row.Append(&mark, 1, false);
}

bool ReadNullMark(RowBuffer& row, const std::u16string& field) {
  uint8_t mark = 0;
  row.Read(&mark, 1);
  if (mark > 1) Malformed(field, u"has the null mark " + DecimalText(mark));
  return mark == 1;
}

// The accessor is chosen by `type`, not by the value's own kind. The value must therefore be
// non-NULL and of the kind that DecodeExactValue returns for that type.
std::u16string ExactKeyLiteral(FieldType type, const Value& value) {
  switch (type) {
    case FieldType::Int64: return DecimalText(value.AsInt64());
    case FieldType::Decimal: return FromUtf8(value.AsDecimal());
    case FieldType::Bool: return value.AsBool() ? u"1" : u"0";
    case FieldType::Timestamp: return u"'" + FromUtf8(FormatTimestamp(value.AsInt64())) + u"'";
    default: return u"";
  }
}

bool NeedsExactValues(const std::vector<TableDef>& schema) {
  for (const TableDef& table : schema) {
    for (const FieldDef& field : table.fields) {
      // The kind leaves out the NULL mark, so "timestamp?" counts just as "timestamp" does.
      if (IsExactType(field.type.kind())) return true;
    }
  }
  return false;
}

std::optional<std::u16string> NullKeyField(const TableDef& table, const DecodedRow& row) {
  for (size_t i = 0; i < table.fields.size() && i < row.values.size(); ++i) {
    // `assigned` is tested too, because a field with nothing to assign also holds a NULL value
    // without being a NULL key.
    if (table.fields[i].IsKey() && row.assigned[i] && row.values[i].IsNull()) {
      return table.fields[i].name;
    }
  }
  return std::nullopt;
}

std::u16string NullKeyMessage(const TableDef& table, const std::u16string& field) {
  return u"error:the key field " + field + u" of table " + table.name + u" is NULL in a row; an " +
         table.operation + u" table finds its rows by their keys and cannot take it\n";
}

}  // namespace quay
