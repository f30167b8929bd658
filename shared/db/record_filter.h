// The Filter texts a static record set understands, and the comparison keys its hash index
// is built on.
//
// A filter is one or more terms «name=literal» joined by " AND " (any case); a literal is a
// number or a text in single quotes with '' standing for one quote, the forms the import's
// key filters take. Values are compared by the column's type: numbers as numbers (42 equals
// 42.0, exactly for 64-bit integers and decimals), booleans as 1 and 0, dates to the second
// ('20040305 13:05:09' or ISO text) or, for a literal with a fraction, to the microsecond,
// texts exactly (blank-padded char columns ignoring trailing spaces). NULL matches nothing.
// A key lookup seeks values instead of literals (KeyTerm) under the same rules.
// Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/db/backend.h"
#include "shared/db/value.h"

namespace quay {

struct FilterTerm {
  std::u16string column;   // the name as written
  std::u16string literal;  // unquoted, quotes undoubled
  bool quoted = false;
};

// Splits a filter into its terms. Throws DbError (kBadFilter) on any other form.
std::vector<FilterTerm> ParseFilter(const std::u16string& filter);

// Whether a term compares times to the microsecond rather than to the second: its literal is
// an ISO time with a fraction («2004-03-05 12:00:00.000001»), the key form of timestamps.
bool ExactTimeTerm(const FilterTerm& term);

// The comparison key of a stored value in `column`; nothing when it can match no term (NULL,
// bytes). Appends to `key` and returns false instead of appending when there is no key.
// Numbers of every kind compare by their exact value (a decimal that a double stands for
// exactly equals that double); times to the second, or with `exactTime` to the microsecond.
[[nodiscard]] bool AppendValueKey(const ColumnInfo& column, const Value& value, std::string& key,
                                  bool exactTime = false);

// The comparison key of a term's literal for `column`; false when no stored value can equal it
// (a non-number for a numeric column, a non-date for a date column).
[[nodiscard]] bool AppendLiteralKey(const ColumnInfo& column, const FilterTerm& term,
                                    std::string& key, bool exactTime = false);

// One term of a key lookup (Recordset::FindKey): a column and the value it must hold, with no
// filter text in between. The value matches exactly what a filter term holding its literal
// matches: a text as a quoted literal; an int, int64, decimal or bool as its number ("1" or
// "0" for a bool); a date as «'YYYYMMDD HH:MM:SS'», to the second; a timestamp as its ISO
// text with six digits of fraction, to the microsecond. NULL and bytes match nothing.
struct KeyTerm {
  std::u16string_view column;  // named as in a filter («[a b]» too); kept alive by the caller
  Value value;
};

// The name a filter term gives a column written `written`: the text inside brackets, or the
// name itself.
std::u16string_view FilterColumnName(std::u16string_view written);

// Whether a term seeking `value` compares times to the microsecond, as ExactTimeTerm decides
// for the value's literal.
bool ExactTimeValue(const Value& value);

// The comparison key of a sought value for `column`: the key AppendLiteralKey gives the
// value's literal, built from the value itself where value and column are of one kind.
[[nodiscard]] bool AppendSoughtKey(const ColumnInfo& column, const Value& value, std::string& key,
                                   bool exactTime = false);

}  // namespace quay
