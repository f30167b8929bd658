// FieldDef: one field of one half of a schema table (a column name, its type and length,
// whether it is a key, and an optional SQL condition).
//
// The type and the key flag are schema words: their meaning (FieldType, a bool) is decided
// when the text is set, and the text is kept for writing the schema back as it was.
//
// Plain data owned by its TableDef. The operations below are spread over the files of the
// concept they serve: parsing (field_def.cpp), SQL texts (sql_builder.cpp) and the data file
// encodings (data_file.cpp). Not synchronised; each caller uses its own copy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shared/db/value.h"
#include "shared/field_type.h"
#include "shared/schema_word.h"

namespace quay {

// Exactly "key" marks a key field; any other text a plain one.
bool ParseKeyFlag(std::u16string_view text);
using KeyFlagWord = SchemaWord<bool, ParseKeyFlag>;

struct FieldDef {
  KeyFlagWord keyFlag;       // "key" marks a key field; anything else a plain one
  std::u16string condition;  // SQL boolean expression about this field, or empty
  int32_t length = 0;        // "char": units; "int": 4; "double", "date": 8
  FieldTypeWord type;        // "int", "char", "varchar", "double", "date", "blob", or any text
  std::u16string name;       // column name in its database

  bool IsKey() const { return keyFlag.kind(); }
  // Whether the type word carries the NULL mark ("int?"): NULL then travels as NULL.
  bool CarriesNull() const { return quay::CarriesNull(type.text()); }

  // Sets the five members from a field half «name,type,length,keyFlag,condition».
  // Returns 0, or -1 with `error` replaced by the format message.
  int ParseField(const std::u16string& half, std::u16string& error);

  // One term of a key filter for this field holding `value`; empty for types without a term.
  std::u16string KeyTerm(const Value& value) const;
  // The value that term seeks: an int field's double as its int, a char field's text cut at
  // a zero unit and to its length, a date field's double as a date, an exact type's value as
  // it is. Nothing for NULL and where KeyTerm gives no term.
  std::optional<Value> KeyValue(const Value& value) const;
};

}  // namespace quay
