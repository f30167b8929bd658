// FieldType: what a schema field's type word means, and how its name reads in a schema file.
//
// Every concern that depends on the type (the data file encoding, the key filter, the SQL a
// tool creates, the set statements) switches on FieldType, so a new type is one enumerator
// here, one row in field_type.cpp and one case in each of those switches, which the compiler's
// -Wswitch points out.
#pragma once

#include <string_view>

#include "shared/schema_word.h"

namespace quay {

enum class FieldType {
  Int,      // 32-bit integer, 4 bytes
  Char,     // fixed count of UTF-16 units, padded with zero units
  Varchar,  // counted UTF-16 text
  Double,   // 8-byte IEEE double
  Date,     // 8-byte OLE date
  Blob,     // counted bytes
  Unknown,  // any other word: the field takes no part in the data file
};

// The meaning of a type word: exact, lower-case names; anything else is Unknown.
FieldType ParseFieldType(std::u16string_view text);
// The word a schema file uses for `type` (empty for Unknown).
std::u16string_view FieldTypeName(FieldType type);

// Whether a key field of `type` takes part in finding a stored row (its value gives a term of
// the key match); key fields of other types are ignored there.
bool TakesPartInKeyMatch(FieldType type);

using FieldTypeWord = SchemaWord<FieldType, ParseFieldType>;

}  // namespace quay
