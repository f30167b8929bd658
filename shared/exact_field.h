// The field types beyond the six of the original format, and the NULL mark.
//
// Type words "int64", "decimal", "bool" and "timestamp" carry a 64-bit integer, an exact
// decimal as its digits, a boolean and a timestamp with microseconds over the years 1 to 9999
// (doc/data-file-format.md has their bytes). Any type word followed by "?" ("int?",
// "varchar?", "timestamp?") marks a field that carries NULL: one byte before its value says
// whether a value follows. Words without the mark keep their encodings exactly.
//
// This file holds the words, the encodings of the four types and the mark; the data file's
// writer and reader call them. Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shared/db/value.h"

namespace quay {

class RowBuffer;

enum class ExactType : uint8_t { Int64, Decimal, Bool, Timestamp };

inline constexpr char16_t kNullMark = u'?';

// The type a word names ("int64", ...), without the NULL mark; nothing for other words.
std::optional<ExactType> ExactTypeOf(std::u16string_view word);
const char16_t* ExactTypeWord(ExactType type);

// The word without a trailing NULL mark; `carriesNull` tells whether it had one.
std::u16string_view BaseTypeWord(std::u16string_view word, bool& carriesNull);

// Appends `value` as `type` for the field named `field`. A value the type cannot carry
// exactly (NULL included: the NULL mark carries it) throws DbError with the reason, «the value
// V of field F cannot be written as T: ...».
void EncodeExactValue(ExactType type, const std::u16string& field, const Value& value,
                      RowBuffer& row);

// Reads a value of `type` at the row's cursor. A malformed value throws DataFileError with
// "error:the datafile format is wrong: field F ...\n".
Value DecodeExactValue(ExactType type, const std::u16string& field, RowBuffer& row);

// The mark byte of a NULL-carrying field: 0 for NULL (nothing follows), 1 before a value.
void AppendNullMark(RowBuffer& row, bool isNull);
// Reads the mark byte; true when a value follows. Any byte but 0 and 1 throws DataFileError.
bool ReadNullMark(RowBuffer& row, const std::u16string& field);

// The literal of a key filter term for a value of `type`: numbers and "1"/"0" as they are,
// a timestamp quoted with its six digits of fraction (so it is matched to the microsecond).
std::u16string ExactKeyLiteral(ExactType type, const Value& value);

}  // namespace quay
