// The text format of PostgreSQL's COPY: one line per row, values separated by tabs, NULL as
// \N, backslash, tab, line feed and carriage return escaped. Values are spelled exactly as the
// database layer binds them as parameters (numbers in their shortest exact form, dates to the
// millisecond, timestamps with microseconds in UTC, texts in UTF-8), so a value loaded by COPY
// is converted by the database just as the same value inserted by a statement. Pure
// functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "shared/db/value.h"

namespace quay {

// Appends one value (bytes in bytea's hex form).
void AppendCopyValue(std::string& line, const Value& value);

// Appends a text value, or a piece of one that does not end inside a surrogate pair.
void AppendCopyText(std::string& line, std::u16string_view text);

// Appends the separator before a value that is not the first of its row.
inline void AppendCopySeparator(std::string& line) { line.push_back('\t'); }

// Ends a row.
inline void EndCopyRow(std::string& line) { line.push_back('\n'); }

}  // namespace quay
