/*
 * Builds byte-string keys for equality lookups, so that a stored value meets a filter term or a
 * sought value exactly when their strings are equal. ParseFilter splits a filter text into terms,
 * and AppendLiteralKey keys a term's literal by the column's type. AppendValueKey keys what a row
 * holds, and AppendSoughtKey keys a value looked for without writing it as text first where it
 * can. They all end in the same small Append helpers, which is what keeps the sides comparable. A
 * caller must pass one exactTime to both sides of a comparison, and a false result leaves the key
 * string untouched.
 */
#include "shared/db/record_filter.h"

#include <cmath>
#include <cstdlib>
#include <cerrno>
#include <cstring>

#include "shared/db/db_error.h"
#include "shared/db/decimal_text.h"
#include "shared/db/ole_date.h"
#include "shared/db/timestamp.h"
#include "shared/text.h"

namespace quay {
namespace {

[[noreturn]] void BadFilter(const std::u16string& filter, const char16_t* why) {
  throw DbError(DbError::kBadFilter, u"the filter \"" + filter + u"\" is not supported: " + why);
}

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t'; }

// Each key part: a tag letter, the payload size, the payload; parts cannot run into each other.
void AppendPart(std::string& key, char tag, const void* data, size_t size) {
  key.push_back(tag);
  // The size goes in as four bytes in the machine's own order, so keys are fit for comparing
  // within a process, not for storing or exchanging. Without it, the texts "ab","c" and "a","bc"
  // would differ only by where a tag falls.
  const uint32_t n = static_cast<uint32_t>(size);
  key.append(reinterpret_cast<const char*>(&n), 4);
  key.append(static_cast<const char*>(data), size);
}

// Whole values become the same 'N' part as integers, so 42.0 meets 42 and -0.0 meets 0; others
// keep their raw bits under 'F'. Callers turn away NaN and infinities first.
void AppendNumber(std::string& key, double v) {
  // The upper bound is strict: 2^63 is a double but does not fit int64_t, and casting it would be
  // undefined. -2^63 does fit, so the lower bound is inclusive.
  if (std::trunc(v) == v && v >= -9223372036854775808.0 && v < 9223372036854775808.0) {
    const int64_t i = static_cast<int64_t>(v);
    AppendPart(key, 'N', &i, sizeof i);
  } else {
    AppendPart(key, 'F', &v, sizeof v);
  }
}

void AppendInt64(std::string& key, int64_t v) { AppendPart(key, 'N', &v, sizeof v); }

// A plain decimal's key: an integer as an integer, a number that a double stands for exactly
// as that double, any other by its canonical digits.
void AppendDecimal(std::string& key, std::string_view plain) {
  const std::string canonical = CanonicalDecimal(plain);
  // Nineteen characters cover the positive int64 range. INT64_MIN has twenty with its sign, so it
  // goes on to the double path, where AppendNumber can still write it as an integer.
  if (canonical.find('.') == std::string::npos && canonical.size() <= 19) {
    // strtoll sets errno on overflow but does not clear it on success, so an old error would send
    // a good integer down the wrong path. 9223372036854775808 passes the length test and is caught
    // here.
    errno = 0;
    const long long v = std::strtoll(canonical.c_str(), nullptr, 10);
    if (errno == 0) {
      AppendInt64(key, v);
      return;
    }
  }
  const double d = std::strtod(canonical.c_str(), nullptr);
  if (std::isfinite(d)) {
    // The double is used only if its own decimal text gives back the same digits. 0.1 does, so it
    // meets a stored double 0.1; 12345678901234567890.123456789 has more digits than a double
    // holds and keeps its text under 'D'.
    if (auto shortest = DecimalFromDouble(d); shortest && CanonicalDecimal(*shortest) == canonical) {
      AppendNumber(key, d);
      return;
    }
  }
  AppendPart(key, 'D', canonical.data(), canonical.size());
}

bool ParseNumber(std::u16string_view text, double& out);

// A number literal: any number text, exponents included; false for anything else.
bool AppendNumberLiteral(std::string& key, std::u16string_view text) {
  const std::string s = ToUtf8(text);
  if (s.empty() || IsSpace(static_cast<char16_t>(s[0]))) return false;
  // Digits are tried before strtod because a double would round 9007199254740993 to its even
  // neighbour. Text declined here goes through a double, and a whole result such as 1000 for "1e3"
  // still gets an integer key.
  if (auto plain = PlainDecimal(s)) {
    AppendDecimal(key, *plain);
    return true;
  }
  double d = 0;
  if (!ParseNumber(text, d)) return false;
  AppendNumber(key, d);
  return true;
}

// The tag differs from the 'T' of whole seconds, so a microsecond key cannot equal a second key
// even when the numbers agree.
void AppendMicros(std::string& key, int64_t micros) { AppendPart(key, 'U', &micros, sizeof micros); }

// A timestamp to the nearest second, keyed as AppendSeconds keys a date.
void AppendTimestampSeconds(std::string& key, int64_t micros) {
  // Adding half a second before the truncating division rounds half up for counts from zero:
  // 1499999 gives 1 and 1500000 gives 2. The subtraction moves the count to the day AppendSeconds
  // counts from; without it, dates and timestamps would not meet.
  const int64_t secs = (micros + 500000) / 1000000 - 719162LL * 86400;
  AppendPart(key, 'T', &secs, sizeof secs);
}

void AppendSeconds(std::string& key, double oleDate) {
  const DateParts p = PartsFromOleDate(oleDate, false);
  // Going through calendar parts gives an integer, so two doubles that differ in their last bits
  // but name one second share a key. 13:05:09 adds 46800 + 300 + 9 = 47109 to the day's seconds.
  const int64_t secs = DaysFromCivil(p.year, static_cast<unsigned>(p.month),
                                     static_cast<unsigned>(p.day)) * 86400 +
                       p.hour * 3600 + p.minute * 60 + p.second;
  AppendPart(key, 'T', &secs, sizeof secs);
}

void AppendText(std::string& key, const ColumnInfo& column, std::u16string_view text) {
  // Stored texts and literals both pass here, so "X" and "X    " meet in a blank-padded column.
  // Only spaces are dropped, and a text of nothing but spaces becomes an empty part, which is
  // still a key.
  if (column.fixedChar) {
    while (!text.empty() && text.back() == u' ') text.remove_suffix(1);
  }
  AppendPart(key, 'S', text.data(), text.size() * 2);
}

bool ParseNumber(std::u16string_view text, double& out) {
  const std::string s = ToUtf8(text);
  // strtod would skip a leading blank and read " 42" as 42, so that is refused by hand.
  if (s.empty() || IsSpace(static_cast<char16_t>(s[0]))) return false;
  char* end = nullptr;
  out = std::strtod(s.c_str(), &end);
  // The end test refuses trailing text such as "42x" and a NUL inside the text; isfinite refuses
  // "nan", "inf" and overflow such as "1e999".
  return end == s.c_str() + s.size() && std::isfinite(out);
}

// "YYYYMMDD HH:MM:SS", "YYYYMMDD", or ISO text.
bool ParseFilterDate(std::u16string_view text, double& out) {
  const std::string s = ToUtf8(text);
  if (auto iso = ParseIsoDate(s)) {
    out = *iso;
    return true;
  }
  // The compact forms are rewritten as ISO and parsed again: "20040305 13:05:09" becomes
  // "2004-03-05 13:05:09". Checking the length first keeps the substr calls and s[8] in range.
  if (s.size() != 8 && s.size() != 17) return false;
  std::string iso = s.substr(0, 4) + "-" + s.substr(4, 2) + "-" + s.substr(6, 2);
  if (s.size() == 17) {
    if (s[8] != ' ') return false;
    iso += s.substr(8);
  }
  // This checks for digits only; whether 20041340 is a real date is left to ParseIsoDate.
  for (size_t i = 0; i < 8; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  if (auto d = ParseIsoDate(iso)) {
    out = *d;
    return true;
  }
  return false;
}

// A time with a fraction of a second in ISO form («2004-03-05 12:00:00.000001»).
bool ExactTimeLiteral(std::u16string_view t) {
  // The length test comes first to guard the indexes. A time to the second takes 19 characters, so
  // 21 is the least that holds the point and one digit. Only the shape is tested; the digits are
  // left to the parser.
  return t.size() > 20 && t[4] == u'-' && t[7] == u'-' && t[19] == u'.';
}

}  // namespace

// One index walks the text, and each turn reads a name, "=", a literal, and then either the end or
// AND. Blanks around "=" are allowed.
std::vector<FilterTerm> ParseFilter(const std::u16string& filter) {
  std::vector<FilterTerm> terms;
  const size_t n = filter.size();
  size_t i = 0;
  auto skipSpaces = [&] {
    while (i < n && IsSpace(filter[i])) ++i;
  };
  for (;;) {
    skipSpaces();
    FilterTerm term;
    // Column name: up to "=", optionally in brackets.
    if (i < n && filter[i] == u'[') {
      const size_t close = filter.find(u']', i);
      if (close == std::u16string::npos) BadFilter(filter, u"unclosed [");
      term.column = filter.substr(i + 1, close - i - 1);
      i = close + 1;
      skipSpaces();
    } else {
      const size_t start = i;
      while (i < n && filter[i] != u'=' && filter[i] != u'\'' && !IsSpace(filter[i])) ++i;
      term.column = filter.substr(start, i - start);
      skipSpaces();
    }
    // An empty filter and one ending in AND both end here, since the turn that expects a name
    // finds none.
    if (term.column.empty() || i >= n || filter[i] != u'=') BadFilter(filter, u"expected name=value");
    ++i;
    skipSpaces();
    if (i < n && filter[i] == u'\'') {
      term.quoted = true;
      ++i;
      for (;;) {
        if (i >= n) BadFilter(filter, u"unclosed quote");
        if (filter[i] == u'\'') {
          // A doubled quote is one quote of the text, so 'O''Hara' gives O'Hara; a single one ends
          // the literal.
          if (i + 1 < n && filter[i + 1] == u'\'') {
            term.literal.push_back(u'\'');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        term.literal.push_back(filter[i++]);
      }
    } else {
      // An unquoted literal runs to the next blank, so "k=1AND" holds the literal "1AND". What it
      // means is decided only when it is keyed.
      const size_t start = i;
      while (i < n && !IsSpace(filter[i])) ++i;
      term.literal = filter.substr(start, i - start);
      // Only an unquoted literal must have text; k='' is a valid search for the empty text.
      if (term.literal.empty()) BadFilter(filter, u"missing value");
    }
    terms.push_back(std::move(term));
    skipSpaces();
    if (i >= n) break;
    // The blank or end after AND keeps "ANDY=1" from being read as AND and a column Y.
    if (i + 3 <= n && EqualsIgnoreCase(std::u16string_view(filter).substr(i, 3), u"AND") &&
        (i + 3 == n || IsSpace(filter[i + 3]))) {
      i += 3;
      continue;
    }
    BadFilter(filter, u"only terms joined by AND are understood");
  }
  return terms;
}

bool ExactTimeTerm(const FilterTerm& term) { return ExactTimeLiteral(term.literal); }

// The stored value's own type picks the key, not the column's declared type; the column matters
// only for blank padding.
bool AppendValueKey(const ColumnInfo& column, const Value& value, std::string& key,
                    bool exactTime) {
  switch (value.type()) {
    // A 32-bit int survives the trip through double. An Int64 may not, above 2^53, so it is
    // written directly.
    case Value::Type::Int: AppendNumber(key, value.AsInt()); return true;
    case Value::Type::Double:
      if (!std::isfinite(value.AsDouble())) return false;
      AppendNumber(key, value.AsDouble());
      return true;
    case Value::Type::Date:
      if (exactTime) {
        const auto micros = TimestampFromOleDate(value.AsDouble());
        if (!micros) return false;
        AppendMicros(key, *micros);
        return true;
      }
      AppendSeconds(key, value.AsDouble());
      return true;
    case Value::Type::Int64: AppendInt64(key, value.AsInt64()); return true;
    case Value::Type::Decimal: AppendDecimal(key, value.AsDecimal()); return true;
    case Value::Type::Bool: AppendInt64(key, value.AsBool() ? 1 : 0); return true;
    case Value::Type::Timestamp:
      if (exactTime) {
        AppendMicros(key, value.AsInt64());
      } else {
        AppendTimestampSeconds(key, value.AsInt64());
      }
      return true;
    case Value::Type::Text: AppendText(key, column, value.AsText()); return true;
    default: return false;
  }
}

namespace {

// The key of a literal for `column`: the rule of every term, whether written in a filter or
// sought as a value. `quoted` only matters for a column of no declared type.
bool LiteralKey(const ColumnInfo& column, std::u16string_view literal, bool quoted,
                std::string& key, bool exactTime) {
  double d = 0;
  switch (column.type) {
    case Value::Type::Int:
    case Value::Type::Double:
    case Value::Type::Int64:
    case Value::Type::Decimal:
      return AppendNumberLiteral(key, literal);
    case Value::Type::Bool: {
      // The spellings are matched as written, so "TRUE" and "1.0" give no key.
      const std::string s = ToUtf8(literal);
      if (s == "1" || s == "true" || s == "t") {
        AppendInt64(key, 1);
      } else if (s == "0" || s == "false" || s == "f") {
        AppendInt64(key, 0);
      } else {
        return false;
      }
      return true;
    }
    case Value::Type::Date:
    case Value::Type::Timestamp:
      if (exactTime) {
        const auto micros = ParseTimestamp(ToUtf8(literal));
        if (!micros) return false;
        AppendMicros(key, *micros);
        return true;
      }
      if (!ParseFilterDate(literal, d)) return false;
      AppendSeconds(key, d);
      return true;
    case Value::Type::Text: AppendText(key, column, literal); return true;
    case Value::Type::Bytes: return false;
    // An unquoted 42 meets a stored number 42 but not the text "42", and a quoted '42' the
    // reverse.
    case Value::Type::Null:
      // A column of no declared type compares by what the literal looks like.
      if (!quoted) return AppendNumberLiteral(key, literal);
      AppendText(key, column, literal);
      return true;
  }
  return false;
}

bool IsNumberColumn(Value::Type type) {
  return type == Value::Type::Int || type == Value::Type::Double || type == Value::Type::Int64 ||
         type == Value::Type::Decimal;
}

bool IsTimeColumn(Value::Type type) {
  return type == Value::Type::Date || type == Value::Type::Timestamp;
}

// The literal a filter term seeking `value` holds, and whether it is quoted; false for a
// value no literal stands for (NULL, bytes, a double that is no number).
bool LiteralOf(const Value& value, std::u16string& literal, bool& quoted) {
  quoted = false;
  switch (value.type()) {
    case Value::Type::Int: literal = DecimalText(value.AsInt()); return true;
    case Value::Type::Int64: literal = DecimalText(value.AsInt64()); return true;
    case Value::Type::Decimal: literal = FromUtf8(value.AsDecimal()); return true;
    case Value::Type::Bool: literal = value.AsBool() ? u"1" : u"0"; return true;
    case Value::Type::Double: {
      const std::optional<std::string> plain = DecimalFromDouble(value.AsDouble());
      if (!plain) return false;
      literal = FromUtf8(*plain);
      return true;
    }
    // Being quoted, a date sought in a column of no declared type is compared as this text.
    case Value::Type::Date:
      literal = FormatFilterDate(value.AsDouble());
      quoted = true;
      return true;
    case Value::Type::Timestamp:
      literal = FromUtf8(FormatTimestamp(value.AsInt64()));
      quoted = true;
      return true;
    case Value::Type::Text:
      literal = value.AsText();
      quoted = true;
      return true;
    case Value::Type::Null:
    case Value::Type::Bytes: return false;
  }
  return false;
}

// The whole number a term of an integer kind seeks.
int64_t WholeNumberOf(const Value& value) {
  switch (value.type()) {
    case Value::Type::Int: return value.AsInt();
    case Value::Type::Bool: return value.AsBool() ? 1 : 0;
    default: return value.AsInt64();
  }
}

}  // namespace

bool AppendLiteralKey(const ColumnInfo& column, const FilterTerm& term, std::string& key,
                      bool exactTime) {
  return LiteralKey(column, term.literal, term.quoted, key, exactTime);
}

bool ExactTimeValue(const Value& value) {
  switch (value.type()) {
    case Value::Type::Timestamp: return true;
    case Value::Type::Text: return ExactTimeLiteral(value.AsText());
    default: return false;
  }
}

bool AppendSoughtKey(const ColumnInfo& column, const Value& value, std::string& key,
                     bool exactTime) {
  // Where value and column are of one kind the key is built from the value itself; it is the
  // key its literal gives (the record filter's tests hold the two side by side).
  switch (value.type()) {
    case Value::Type::Null:
    case Value::Type::Bytes: return false;
    case Value::Type::Text: return LiteralKey(column, value.AsText(), true, key, exactTime);
    case Value::Type::Int:
    case Value::Type::Int64:
    case Value::Type::Bool: {
      const int64_t n = WholeNumberOf(value);
      if (IsNumberColumn(column.type) || column.type == Value::Type::Null) {
        AppendInt64(key, n);
        return true;
      }
      if (column.type == Value::Type::Bool) {
        // Refused at once because the literal "2" has no key in a boolean column either.
        if (n != 0 && n != 1) return false;
        AppendInt64(key, n);
        return true;
      }
      // For date and text columns the digits are read as a literal: 20040305 becomes midnight of
      // that day or the text "20040305".
      break;
    }
    case Value::Type::Decimal:
      if ((IsNumberColumn(column.type) || column.type == Value::Type::Null) &&
          IsDecimalText(value.AsDecimal())) {
        AppendDecimal(key, value.AsDecimal());
        return true;
      }
      break;
    case Value::Type::Date:
      if (IsTimeColumn(column.type) && !exactTime) {
        AppendSeconds(key, value.AsDouble());
        return true;
      }
      break;
    case Value::Type::Timestamp:
      // A timestamp out of range goes by way of its text, so that it is refused or accepted just
      // as its literal is.
      if (IsTimeColumn(column.type) && exactTime && TimestampInRange(value.AsInt64())) {
        AppendMicros(key, value.AsInt64());
        return true;
      }
      break;
    case Value::Type::Double: break;
  }
  std::u16string literal;
  bool quoted = false;
  if (!LiteralOf(value, literal, quoted)) return false;
  return LiteralKey(column, literal, quoted, key, exactTime);
}

// The result is a view into `written` and lives no longer than it. An unclosed bracket comes back
// unchanged instead of throwing as ParseFilter does.
std::u16string_view FilterColumnName(std::u16string_view written) {
  if (written.empty() || written.front() != u'[') return written;
  const size_t close = written.find(u']');
  if (close == std::u16string_view::npos) return written;
  return written.substr(1, close - 1);
}

}  // namespace quay
