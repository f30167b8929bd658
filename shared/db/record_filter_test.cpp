// The key of a sought value against the key of its filter literal: the import's key lookup
// (values) must find exactly what its key filter (text) found, for every field type a key
// can have and every column type the record set may describe.
#include "shared/db/record_filter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "shared/db/ole_date.h"
#include "shared/db/timestamp.h"
#include "shared/field_def.h"
#include "shared/text.h"

namespace quay {
namespace {

// The field supplies both sides of the first test: its KeyTerm writes the filter text and its
// KeyValue gives the sought value.
FieldDef Key(const char16_t* type, int32_t length) {
  FieldDef f;
  f.name = u"k";
  f.type = type;
  f.length = length;
  f.keyFlag = u"key";
  return f;
}

// Type and fixedChar are all the key functions read from a column, so the name need not match
// anything.
ColumnInfo Column(Value::Type type, bool fixedChar = false) {
  ColumnInfo c;
  c.name = u"k";
  c.type = type;
  c.fixedChar = fixedChar;
  return c;
}

// The microseconds let a case sit on either side of the half second at which second keys round.
double Date(int y, int mo, int d, int h, int mi, int s, int us = 0) {
  DateParts p;
  p.year = y, p.month = mo, p.day = d, p.hour = h, p.minute = mi, p.second = s;
  p.microsecond = us;
  return OleDateFromParts(p);
}

// A value as it comes in, before the field has turned it into a filter text or a sought value; its
// type need not be the field's own.
struct Sought {
  FieldDef field;
  Value value;
};

// Key values of every kind a data file carries, edges included, and a few thousand dates
// and timestamps drawn at random (fixed seed) over the whole range and beyond it.
std::vector<Sought> SoughtValues() {
  const FieldDef intKey = Key(u"int", 4), charKey = Key(u"char", 5),
                 varcharKey = Key(u"varchar", 50), dateKey = Key(u"date", 8),
                 int64Key = Key(u"int64", 8), decimalKey = Key(u"decimal", 38),
                 boolKey = Key(u"bool", 1), stampKey = Key(u"timestamp", 8);
  // The numbers sit where conversions break: 9007199254740993 is 2^53 + 1, the first whole number
  // a double cannot hold, and 9223372036854775808 is one past INT64_MAX. Some values do not fit
  // their field, such as 7.9 for an int or seven letters for a char of 5. The text with a NUL is
  // given its length, since a plain literal would end at the NUL.
  std::vector<Sought> out = {
      {intKey, Value::Int(0)},
      {intKey, Value::Int(1)},
      {intKey, Value::Int(-1)},
      {intKey, Value::Int(42)},
      {intKey, Value::Int(INT32_MIN)},
      {intKey, Value::Int(INT32_MAX)},
      {intKey, Value::Int(20040305)},  // reads as a date in a date column
      {intKey, Value::Int(20041340)},
      {intKey, Value::Double(7.9)},
      {charKey, Value::Text(u"X")},
      {charKey, Value::Text(u"X  ")},
      {charKey, Value::Text(u"ABCDEFG")},
      {charKey, Value::Text(u"")},
      {varcharKey, Value::Text(u"O'Hara")},
      {varcharKey, Value::Text(u"42")},
      {varcharKey, Value::Text(u" 42")},
      {varcharKey, Value::Text(u"1e3")},
      {varcharKey, Value::Text(u"t")},
      {varcharKey, Value::Text(u"true")},
      {varcharKey, Value::Text(u"20040305")},
      {varcharKey, Value::Text(u"20040305 13:05:09")},
      {varcharKey, Value::Text(u"2004-03-05 13:05:09")},
      {varcharKey, Value::Text(u"2004-03-05 13:05:09.25")},
      {varcharKey, Value::Text(u"2004-03-05 13:05:09.1234567")},
      {varcharKey, Value::Text(std::u16string(u"a\0b", 3))},
      {varcharKey, Value::Text(u"Grüße 東京 🚢")},
      {dateKey, Value::Date(Date(2004, 3, 5, 13, 5, 9))},
      {dateKey, Value::Date(Date(2004, 3, 5, 13, 5, 9, 499999))},
      {dateKey, Value::Date(Date(2004, 3, 5, 23, 59, 59, 500000))},
      {dateKey, Value::Date(Date(1850, 1, 1, 6, 0, 0))},
      {dateKey, Value::Date(-0.5)},
      {dateKey, Value::Date(0)},
      {dateKey, Value::Date(1e9)},
      {dateKey, Value::Date(-1e9)},
      {dateKey, Value::Date(std::nan(""))},
      {dateKey, Value::Double(38051.5)},
      {int64Key, Value::Int64(0)},
      {int64Key, Value::Int64(9007199254740993)},
      {int64Key, Value::Int64(INT64_MIN)},
      {int64Key, Value::Int64(INT64_MAX)},
      {int64Key, Value::Int64(20040305)},
      {decimalKey, Value::Decimal("1.10")},
      {decimalKey, Value::Decimal("-0.0")},
      {decimalKey, Value::Decimal("007")},
      {decimalKey, Value::Decimal("0.1")},
      {decimalKey, Value::Decimal("12345678901234567890.123456789")},
      {decimalKey, Value::Decimal("-9223372036854775808")},
      {decimalKey, Value::Decimal("9223372036854775808")},
      {decimalKey, Value::Decimal("20040305")},
      {decimalKey, Value::Decimal("1")},
      {boolKey, Value::Bool(true)},
      {boolKey, Value::Bool(false)},
      {stampKey, Value::Timestamp(0)},
      {stampKey, Value::Timestamp(kMaxTimestamp)},
      {stampKey, Value::Timestamp(*ParseTimestamp("2004-03-05 13:05:09.000001"))},
      {stampKey, Value::Timestamp(*ParseTimestamp("2004-03-05 13:05:09"))},
  };
  // The engine's sequence is fixed by the standard but the distributions are not, so the drawn
  // values repeat with one standard library and may differ with another.
  std::mt19937_64 random(12);
  // Day 0 is 1899-12-30, so the range runs from before year 1 to after year 9999 and also draws
  // dates that the conversions may have to refuse.
  std::uniform_real_distribution<double> oleDates(-700000.0, 3000000.0);
  std::uniform_int_distribution<int64_t> stamps(0, kMaxTimestamp);
  for (int i = 0; i < 2000; ++i) {
    out.push_back({dateKey, Value::Date(oleDates(random))});
    out.push_back({stampKey, Value::Timestamp(stamps(random))});
  }
  return out;
}

// Each value is keyed twice for each column, once through the filter text and the parser and once
// directly. The two must agree on whether there is a key as well as on its bytes, which is what
// lets AppendSoughtKey skip the text.
TEST(RecordFilterTest, ASoughtValueHasTheKeyOfItsFilterLiteralInEveryColumnType) {
  const ColumnInfo columns[] = {
      Column(Value::Type::Int),       Column(Value::Type::Double), Column(Value::Type::Int64),
      Column(Value::Type::Decimal),   Column(Value::Type::Bool),   Column(Value::Type::Date),
      Column(Value::Type::Timestamp), Column(Value::Type::Text),   Column(Value::Type::Text, true),
      Column(Value::Type::Null),      Column(Value::Type::Bytes),
  };
  // Counts the pairs compared byte by byte; if both sides refused everything, the loop would
  // otherwise pass without comparing a key.
  int matchable = 0;
  for (const Sought& s : SoughtValues()) {
    const std::u16string filter = s.field.KeyTerm(s.value);
    SCOPED_TRACE(ToUtf8(filter));
    const std::optional<Value> sought = s.field.KeyValue(s.value);
    // An assertion that stops the test, because the optional is dereferenced below.
    ASSERT_TRUE(sought.has_value());
    const std::vector<FilterTerm> terms = ParseFilter(filter);
    // The text must parse to a single term, even with a quote or a blank inside the value;
    // terms[0] is read next.
    ASSERT_EQ(terms.size(), 1u);
    const bool exactTime = ExactTimeTerm(terms[0]);
    // The two routes decide the precision separately, one from the literal's shape and one from
    // the value. A difference would make a lookup compare 'U' keys with 'T' keys.
    EXPECT_EQ(ExactTimeValue(*sought), exactTime);
    for (const ColumnInfo& column : columns) {
      SCOPED_TRACE(TypeName(column.type));
      // Starting from a non-empty string shows up a side that replaces the key instead of
      // appending to it, as a key of several parts needs.
      std::string byText = "prefix";
      std::string byValue = "prefix";
      const bool textMatches = AppendLiteralKey(column, terms[0], byText, exactTime);
      const bool valueMatches = AppendSoughtKey(column, *sought, byValue, exactTime);
      EXPECT_EQ(valueMatches, textMatches);
      // Bytes are compared only where both sides gave a key; a disagreement about that has already
      // failed above.
      if (textMatches && valueMatches) {
        EXPECT_EQ(byValue, byText);
        ++matchable;
      }
    }
  }
  // A valid timestamp alone can give a key in five of the eleven columns: date, timestamp, both
  // text columns and the one of no declared type.
  EXPECT_GT(matchable, 4000);  // the cases reach the keys, not only the refusals
}

TEST(RecordFilterTest, ASoughtValueMatchesTheStoredValuesItsLiteralMatches) {
  // Stored values keyed as the index keys them, sought values as the lookup keys them.
  const ColumnInfo number = Column(Value::Type::Decimal);
  const ColumnInfo date = Column(Value::Type::Date);
  // A whole second: a stored fraction of .4 rounds down to it and meets it, while .6 rounds up to
  // 13:05:10 and does not.
  const double at9 = Date(2004, 3, 5, 13, 5, 9);
  // Each row gives a column, what it stores, what is sought and whether they must meet. Several
  // rows guard against a lossy shortcut: comparing 9007199254740992.0 with 9007199254740993 as
  // doubles would make them equal, and cutting 1.1 to an int would make it meet 1.
  const struct {
    ColumnInfo column;
    Value stored;
    Value sought;
    bool equal;
  } cases[] = {
      {number, Value::Int64(INT64_MIN), Value::Decimal("-9223372036854775808"), true},
      {number, Value::Decimal("-9223372036854775808"), Value::Int64(INT64_MIN), true},
      {number, Value::Double(-9223372036854775808.0), Value::Int64(INT64_MIN), true},
      {number, Value::Int64(9007199254740993), Value::Decimal("9007199254740993.0"), true},
      {number, Value::Double(9007199254740992.0), Value::Int64(9007199254740993), false},
      {number, Value::Double(0.1), Value::Decimal("0.10"), true},
      {number, Value::Decimal("1.1"), Value::Int(1), false},
      {Column(Value::Type::Bool), Value::Bool(true), Value::Int(1), true},
      {Column(Value::Type::Bool), Value::Bool(true), Value::Int(2), false},
      {date, Value::Date(Date(2004, 3, 5, 13, 5, 9, 400000)), Value::Date(at9), true},
      {date, Value::Date(Date(2004, 3, 5, 13, 5, 9, 600000)), Value::Date(at9), false},
      {date, Value::Date(Date(2004, 3, 5, 0, 0, 0)), Value::Int(20040305), true},
      {Column(Value::Type::Timestamp), Value::Timestamp(*ParseTimestamp("2004-03-05 13:05:09.4")),
       Value::Date(at9), true},
      {Column(Value::Type::Text, true), Value::Text(u"X    "), Value::Text(u"X"), true},
      {Column(Value::Type::Text), Value::Text(u"X    "), Value::Text(u"X"), false},
      {Column(Value::Type::Text), Value::Text(u"42"), Value::Int(42), true},
      {Column(Value::Type::Null), Value::Int(42), Value::Int(42), true},
      {Column(Value::Type::Null), Value::Text(u"42"), Value::Int(42), false},
      {number, Value(), Value(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.stored.ToText() + u" / " + c.sought.ToText()));
    // The sought value alone sets the precision, and the stored value is then keyed to match. That
    // is why a timestamp with .4 of a second meets a date: a sought date compares whole seconds.
    const bool exactTime = ExactTimeValue(c.sought);
    std::string stored, sought;
    // The calls are chained, so the sought value is not keyed when the stored one has no key.
    const bool keyed = AppendValueKey(c.column, c.stored, stored, exactTime) &&
                       AppendSoughtKey(c.column, c.sought, sought, exactTime);
    // `keyed` has to be part of the test: for NULL against NULL both strings stay empty and would
    // compare equal, though NULL must match nothing.
    EXPECT_EQ(keyed && stored == sought, c.equal);
  }
}

// Ties the helper used by key lookups to the parser used by filters, so that both routes look up a
// bracketed column under one name. The unclosed bracket is kept as it is, leaving the column
// lookup to deal with it.
TEST(RecordFilterTest, AColumnInBracketsIsNamedAsInAFilter) {
  EXPECT_EQ(FilterColumnName(u"[a b]"), u"a b");
  EXPECT_EQ(FilterColumnName(u"a"), u"a");
  EXPECT_EQ(FilterColumnName(u"[open"), u"[open");
  EXPECT_EQ(ParseFilter(u"[a b]=1")[0].column, FilterColumnName(u"[a b]"));
}

}  // namespace
}  // namespace quay
