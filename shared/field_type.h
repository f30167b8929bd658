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
  // The exact types: what the six above would change arrives as it is.
  Int64,      // 64-bit integer, 8 bytes
  Decimal,    // a decimal number as its digits, counted ASCII
  Bool,       // one byte, 0 or 1
  Timestamp,  // microseconds since 0001-01-01 00:00:00, 8 bytes
  Unknown,    // any other word: the field takes no part in the data file
};

// The NULL mark: a type word followed by it ("int?") names a field that carries NULL, with a
// byte before its value that says whether one follows.
inline constexpr char16_t kNullMark = u'?';

// The meaning of a type word: exact, lower-case names, with or without the NULL mark;
// anything else is Unknown.
FieldType ParseFieldType(std::u16string_view text);
// The word a schema file uses for `type`, without the mark (empty for Unknown).
std::u16string_view FieldTypeName(FieldType type);
// Whether a type word carries the NULL mark (and names a type: an unknown word carries
// nothing, NULL included).
bool CarriesNull(std::u16string_view text);

// Whether a key field of `type` takes part in finding a stored row (its value gives a term of
// the key match); key fields of other types are ignored there.
bool TakesPartInKeyMatch(FieldType type);

using FieldTypeWord = SchemaWord<FieldType, ParseFieldType>;

}  // namespace quay
