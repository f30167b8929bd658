// The binary format of PostgreSQL's COPY ... FROM STDIN (FORMAT binary): a signature and a
// header, then per row a 16-bit count of fields and per field a 32-bit length (-1: NULL)
// followed by the value in its type's binary form, all in network byte order; a count of -1
// ends the data. The server reads it without parsing text, which makes loading faster than
// the text format.
//
// Only pairs of value and column type whose binary form stores exactly what the text form
// stores are taken (BinaryCopyTakes): 32- and 64-bit integers, double precision, texts into
// text, varchar and char columns, booleans, dates and timestamps into timestamp columns, and
// timestamps into timestamptz columns. A table with any other pair goes by the text format.
// Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shared/db/value.h"

namespace quay {

// Whether values of `type` may go to a column of PostgreSQL type `oid` in binary form.
bool BinaryCopyTakes(Value::Type type, uint32_t oid);

// The signature and header that begin the data.
void AppendBinaryCopyHeader(std::string& out);
// The field count that begins a row.
void AppendBinaryCopyRow(std::string& out, int16_t fields);
// One field: its length and its binary form for a column of type `oid`. The pair must be one
// BinaryCopyTakes takes (another throws DbError); NULL goes to any column.
void AppendBinaryCopyValue(std::string& out, const Value& value, uint32_t oid);
// The length of a text field of `utf8Bytes` bytes, for a text sent in pieces after it
// (AppendUtf8 of each piece).
void AppendBinaryCopyLength(std::string& out, int32_t utf8Bytes);
// The mark that ends the data.
void AppendBinaryCopyTrailer(std::string& out);

}  // namespace quay
