// The exact field types (int64, decimal, bool, timestamp) and the NULL mark in the data file.
//
// The types carry a 64-bit integer, an exact decimal as its digits, a boolean and a timestamp
// with microseconds over the years 1 to 9999 (doc/data-file-format.md has their bytes). A
// type word followed by the NULL mark ("int?", "varchar?", "timestamp?") names a field that
// carries NULL: one byte before its value says whether a value follows. Words without the
// mark keep their encodings exactly.
//
// This file holds the encodings of the four types and of the mark, the key literal of the
// four, and the rules about NULL keys; the data file's writer and reader call them. Pure
// functions; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "shared/db/value.h"
#include "shared/field_type.h"

namespace quay {

class RowBuffer;
struct DecodedRow;
struct TableDef;

// Whether `type` is one of the four exact types.
bool IsExactType(FieldType type);

// Appends `value` as the exact `type` for the field named `field`. A value the type cannot
// carry exactly (NULL included: the NULL mark carries it) throws FieldValueError with the
// reason, «the value V of field F cannot be written as T: ...».
void EncodeExactValue(FieldType type, const std::u16string& field, const Value& value,
                      RowBuffer& row);

// Reads a value of the exact `type` at the row's cursor. A malformed value throws
// DataFileError with "error:the datafile format is wrong: field F ...\n".
Value DecodeExactValue(FieldType type, const std::u16string& field, RowBuffer& row);

// The mark byte of a NULL-carrying field: 0 for NULL (nothing follows), 1 before a value.
void AppendNullMark(RowBuffer& row, bool isNull);
// Reads the mark byte; true when a value follows. Any byte but 0 and 1 throws DataFileError.
bool ReadNullMark(RowBuffer& row, const std::u16string& field);

// The literal of a key filter term for a value of the exact `type`: numbers and "1"/"0" as
// they are, a timestamp quoted with its six digits of fraction (matched to the microsecond).
std::u16string ExactKeyLiteral(FieldType type, const Value& value);

// Whether a field of `schema` names one of the exact types: its connection then reads the
// exact kinds of values (Connection::SetExactValues).
bool NeedsExactValues(const std::vector<TableDef>& schema);

// The first key field of `table` whose value in `row` is NULL (only a NULL-marked field can
// hold one), or nothing.
std::optional<std::u16string> NullKeyField(const TableDef& table, const DecodedRow& row);

// The refusal of a row of an "update" or "update_insert" table whose key field `field` holds
// NULL: such a row cannot be found again, and as 0 or an empty text it would merge with
// unrelated rows. "error:the key field F of table T is NULL in a row; ...\n".
std::u16string NullKeyMessage(const TableDef& table, const std::u16string& field);

}  // namespace quay
