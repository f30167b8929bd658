/*
 * Checks the SQL texts that table and field definitions produce: the SELECT with its conditions,
 * the key term of a single value, and the key filter of a whole encoded row. The first two tests
 * compare tables of cases with exact strings; the last encodes values into a row buffer in field
 * order, and the filter decodes them again.
 */
#include <gtest/gtest.h>

#include "shared/data_file.h"
#include "shared/db/ole_date.h"
#include "shared/table_def.h"
#include "shared/text.h"

namespace quay {
namespace {

// A length of 0 means "choose one": 4 for int and 8 for other types. Char keys are cut to their
// length, so a longer char value needs an explicit one.
FieldDef F(const char16_t* name, const char16_t* type, const char16_t* key = u"",
           const char16_t* condition = u"", int32_t length = 0) {
  FieldDef f;
  f.name = name;
  f.type = type;
  f.keyFlag = key;
  f.condition = condition;
  f.length = length ? length : (std::u16string(type) == u"int" ? 4 : 8);
  return f;
}

TEST(SqlBuilderTest, SelectAndConditionList) {
  struct Case {
    std::vector<FieldDef> fields;
    const char16_t* select;
    const char16_t* conditions;
  };
  // With no fields nothing goes between "SELECT " and " FROM t", which explains the two spaces in
  // the last case.
  const Case cases[] = {
      {{F(u"a", u"int"), F(u"b", u"int")}, u"SELECT a,b FROM t", u""},
      {{F(u"a", u"int", u"", u"a>0"), F(u"b", u"varchar", u"", u"b<>'x'")},
       u"SELECT a,b FROM t WHERE a>0 AND b<>'x'", u"a>0 AND b<>'x'"},
      {{F(u"a", u"int"), F(u"b", u"int", u"", u"b IS NOT NULL")},
       u"SELECT a,b FROM t WHERE b IS NOT NULL", u"b IS NOT NULL"},
      {{}, u"SELECT  FROM t", u""},
  };
  for (const Case& c : cases) {
    TableDef t;
    t.name = u"t";
    t.fields = c.fields;
    EXPECT_EQ(t.BuildSelect(), c.select);
    EXPECT_EQ(t.BuildConditionList(), c.conditions);
  }
}

TEST(SqlBuilderTest, KeyTermsByType) {
  DateParts p;
  p.year = 2004, p.month = 3, p.day = 5, p.hour = 13, p.minute = 5, p.second = 9;
  const double made = OleDateFromParts(p);
  struct Case {
    FieldDef field;
    Value value;
    const char16_t* term;
  };
  // The char value ABC is cut to its length of 2, and the quote in O'Hara is doubled. Adding 0.4 /
  // 86400 of a day, 0.4 seconds, leaves the date text unchanged. Double, blob and unknown types
  // give no term even when flagged as keys.
  const Case cases[] = {
      {F(u"sale_id", u"int", u"key"), Value::Int(42), u"sale_id=42"},
      {F(u"sale_id", u"int", u"key"), Value::Int(-2147483647 - 1), u"sale_id=-2147483648"},
      {F(u"shop", u"char", u"key", u"", 20), Value::Text(u"A1"), u"shop='A1'"},
      {F(u"shop", u"char", u"key", u"", 2), Value::Text(u"ABC"), u"shop='AB'"},
      {F(u"name", u"varchar", u"key"), Value::Text(u"O'Hara"), u"name='O''Hara'"},
      {F(u"sold_at", u"date", u"key"), Value::Date(made), u"sold_at='20040305 13:05:09'"},
      {F(u"sold_at", u"date", u"key"), Value::Date(made + 0.4 / 86400), u"sold_at='20040305 13:05:09'"},
      {F(u"amount", u"double", u"key"), Value::Double(1.5), u""},
      {F(u"pic", u"blob", u"key"), Value::Blob({1}), u""},
      {F(u"x", u"text", u"key"), Value::Text(u"t"), u""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.field.KeyTerm(c.value), c.term) << ToUtf8(c.term);
}

TEST(SqlBuilderTest, KeyFilterTakesEachKeyFieldsOwnValue) {
  TableDef t;
  t.name = u"sales";
  t.fields = {F(u"note", u"varchar"), F(u"sale_id", u"int", u"key"),
              F(u"amount", u"double", u"key"), F(u"shop", u"char", u"key", u"", 4),
              F(u"pic", u"blob"), F(u"sold_at", u"date", u"key")};
  // Fields that are not keys sit between the keys, so a decoder that skipped one would read the
  // later values from the wrong place.
  RowBuffer row;
  EncodeFieldValue(t.fields[0], Value::Text(u"it's plain"), row);
  EncodeFieldValue(t.fields[1], Value::Int(42), row);
  EncodeFieldValue(t.fields[2], Value::Double(1.5), row);
  EncodeFieldValue(t.fields[3], Value::Text(u"A'1"), row);
  EncodeFieldValue(t.fields[4], Value::Blob({9, 9}), row);
  EncodeFieldValue(t.fields[5], Value::Date(38051.5), row);
  // The double key amount drops out without leaving a stray AND. In 38051.5 the fraction is half a
  // day, hence 12:00:00.
  EXPECT_EQ(t.BuildKeyFilter(row), u"sale_id=42 AND shop='A''1' AND sold_at='20040305 12:00:00'");
  // The filter reads through the row and then rewinds it, so the caller can decode the same row
  // from the start.
  EXPECT_EQ(row.cursor(), 0);
  // A table whose only key is a double gives the empty filter; no key fields too.
  TableDef d;
  d.fields = {F(u"amount", u"double", u"key")};
  RowBuffer r2;
  EncodeFieldValue(d.fields[0], Value::Double(2), r2);
  EXPECT_EQ(d.BuildKeyFilter(r2), u"");
  d.fields[0].keyFlag = u"Key";
  EXPECT_EQ(d.BuildKeyFilter(r2), u"");
}

}  // namespace
}  // namespace quay
