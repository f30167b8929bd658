// The encodings of the field types int64, decimal, bool and timestamp and of the NULL mark.
#include "shared/exact_field.h"

#include <gtest/gtest.h>

#include <cmath>

#include "shared/data_file.h"
#include "shared/db/timestamp.h"
#include "shared/decoded_row.h"
#include "shared/row_buffer.h"
#include "shared/table_def.h"
#include "shared/text.h"
#include "testing/field_builder.h"

namespace quay {
namespace {

// Dereferences the parse result unchecked, so the text must be a valid timestamp.
Value Stamp(const char* text) { return Value::Timestamp(*ParseTimestamp(text)); }

TEST(ExactFieldTest, WordsAndTheNullMark) {
  EXPECT_EQ(ParseFieldType(u"int64"), FieldType::Int64);
  EXPECT_EQ(ParseFieldType(u"timestamp?"), FieldType::Timestamp);
  EXPECT_EQ(ParseFieldType(u"varchar?"), FieldType::Varchar);
  EXPECT_EQ(ParseFieldType(u"Int64"), FieldType::Unknown);
  EXPECT_EQ(ParseFieldType(u"int??"), FieldType::Unknown);
  EXPECT_EQ(FieldTypeName(FieldType::Decimal), u"decimal");
  EXPECT_TRUE(CarriesNull(u"int?"));
  EXPECT_FALSE(CarriesNull(u"int"));
  EXPECT_FALSE(CarriesNull(u"text?"));  // an unknown word carries nothing
}

// Encodes each value, reads it back and checks both the result and the number of bytes used, at
// the edges of each type and for the other kinds a type accepts.
TEST(ExactFieldTest, BoundaryValuesTravelExactly) {
  // Decimal sizes are a four-byte count plus the characters: 38 nines give 42, and a sign, "0."
  // and 38 digits give 45. 9007199254740993 is 2^53 + 1, which a double cannot hold, so it would
  // arrive changed if the conversion went through one. Date 38051.5 counts days from 1899-12-30,
  // its half being noon.
  const struct {
    FieldType type;
    Value value;
    Value back;  // what arrives, when it is not the value itself
    int32_t bytes;
  } cases[] = {
      {FieldType::Int64, Value::Int64(INT64_MIN), {}, 8},
      {FieldType::Int64, Value::Int64(INT64_MAX), {}, 8},
      {FieldType::Int64, Value::Int(-7), Value::Int64(-7), 8},
      {FieldType::Int64, Value::Decimal("9007199254740993"), Value::Int64(9007199254740993), 8},
      {FieldType::Decimal, Value::Decimal("99999999999999999999999999999999999999"), {}, 42},
      {FieldType::Decimal, Value::Decimal("-0.00000000000000000000000000000000000001"), {}, 45},
      {FieldType::Decimal, Value::Decimal("1.10"), {}, 8},
      {FieldType::Decimal, Value::Double(0.1), Value::Decimal("0.1"), 7},
      {FieldType::Decimal, Value::Text(u"0"), Value::Decimal("0"), 5},
      {FieldType::Bool, Value::Bool(true), {}, 1},
      {FieldType::Bool, Value::Int(0), Value::Bool(false), 1},
      {FieldType::Timestamp, Stamp("0001-01-01 00:00:00.000001"), {}, 8},
      {FieldType::Timestamp, Stamp("9999-12-31 23:59:59.999999"), {}, 8},
      {FieldType::Timestamp, Value::Text(u"2024-02-29 12:00:00.5"),
       Stamp("2024-02-29 12:00:00.5"), 8},
      {FieldType::Timestamp, Value::Date(38051.5), Stamp("2004-03-05 12:00:00"), 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.value.ToText()));
    RowBuffer row;
    EncodeExactValue(c.type, u"f", c.value, row);
    EXPECT_EQ(row.length(), c.bytes);
    // The cursor has to return to the start before the bytes just written can be read.
    row.Rewind();
    const Value back = DecodeExactValue(c.type, u"f", row);
    // A NULL `back` stands for "the same value", which works because no case here expects NULL to
    // arrive.
    EXPECT_EQ(back, c.back.IsNull() ? c.value : c.back);
    // A byte left over would shift every field that follows in a real row.
    EXPECT_EQ(row.remaining(), 0);
  }
}

// Checks the whole message, since it is what tells the user which field and value to correct.
TEST(ExactFieldTest, RefusesWhatTheTypeCannotCarryWithTheReason) {
  // 9223372036854775808 is one more than INT64_MAX. It has only 19 digits, so it passes the length
  // test in Int64Of and is refused by the overflow check of strtoll.
  const struct {
    FieldType type;
    Value value;
    const char* message;
  } cases[] = {
      {FieldType::Int64, Value(),
       "the value NULL of field f cannot be written as int64: mark the type int64? to carry NULL"},
      {FieldType::Int64, Value::Double(1.5),
       "the value 1.5 of field f cannot be written as int64: it is not a whole number within 64 bits"},
      {FieldType::Int64, Value::Decimal("9223372036854775808"),
       "the value 9223372036854775808 of field f cannot be written as int64: it is not a whole "
       "number within 64 bits"},
      {FieldType::Decimal, Value::Double(INFINITY),
       "the value inf of field f cannot be written as decimal: a decimal has digits only"},
      {FieldType::Decimal, Value::Text(u"NaN"),
       "the value NaN of field f cannot be written as decimal: it is not a decimal number"},
      {FieldType::Bool, Value::Int(2),
       "the value 2 of field f cannot be written as bool: a boolean is true or false (1 or 0)"},
      {FieldType::Timestamp, Value::Text(u"infinity"),
       "the value infinity of field f cannot be written as timestamp: a data file carries "
       "timestamps from 0001-01-01 00:00:00 to 9999-12-31 23:59:59.999999"},
  };
  for (const auto& c : cases) {
    RowBuffer row;
    try {
      EncodeExactValue(c.type, u"f", c.value, row);
      // Reached only when nothing was thrown; without it a value wrongly accepted would go
      // unnoticed here.
      ADD_FAILURE() << "written: " << c.message;
    } catch (const FieldValueError& e) {
      EXPECT_EQ(ToUtf8(e.text()), c.message);
    }
    // A refusal leaves no partial bytes, neither a count nor digits.
    EXPECT_EQ(row.length(), 0);
  }
}

TEST(ExactFieldTest, MalformedValuesAreRefusedWithTheReadersText) {
  // Takes the raw bytes of a row, appended without a count, and returns the error text, or "read"
  // when they were accepted. An unexpected success thus shows up as an ordinary text mismatch.
  auto read = [](FieldType type, std::initializer_list<uint8_t> bytes) -> std::string {
    RowBuffer row;
    const std::vector<uint8_t> b(bytes);
    row.Append(b.data(), static_cast<int32_t>(b.size()), false);
    row.Rewind();
    try {
      DecodeExactValue(type, u"f", row);
      return "read";
    } catch (const DataFileError& e) {
      return ToUtf8(e.text());
    }
  };
  // The four bytes are the count, lowest byte first. Zero is refused before any digit is looked
  // for.
  EXPECT_EQ(read(FieldType::Decimal, {0, 0, 0, 0}),
            "error:the datafile format is wrong: field f has the decimal count 0\n");
  // The count of 2 fits the two bytes that follow, so it is the content that fails: an exponent is
  // not part of a decimal.
  EXPECT_EQ(read(FieldType::Decimal, {2, 0, 0, 0, '1', 'e'}),
            "error:the datafile format is wrong: field f holds no decimal number\n");
  // The count promises nine bytes and one is there, so the error comes from the row buffer and
  // names no field.
  EXPECT_EQ(read(FieldType::Decimal, {9, 0, 0, 0, '1'}),
            "error:the datafile format is wrong: a row is shorter than its fields\n");
  EXPECT_EQ(read(FieldType::Bool, {2}),
            "error:the datafile format is wrong: field f has the bool value 2\n");
  // Eight 0xFF bytes are -1 in two's complement, a readable integer that is still no timestamp the
  // file may carry.
  EXPECT_EQ(read(FieldType::Timestamp, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
            "error:the datafile format is wrong: field f has the timestamp -1, outside "
            "0001-01-01 to 9999-12-31\n");
  // Any eight bytes form a valid int64, so a short row is the only way for this type to fail.
  EXPECT_EQ(read(FieldType::Int64, {1, 2, 3}),
            "error:the datafile format is wrong: a row is shorter than its fields\n");

  // Three marks lie one after another and each read moves the cursor by one: 0 says NULL, 1 says a
  // value follows, and 7 is refused.
  RowBuffer row;
  AppendNullMark(row, true);
  AppendNullMark(row, false);
  const uint8_t bad = 7;
  row.Append(&bad, 1, false);
  row.Rewind();
  EXPECT_FALSE(ReadNullMark(row, u"f"));
  EXPECT_TRUE(ReadNullMark(row, u"f"));
  try {
    ReadNullMark(row, u"f");
    ADD_FAILURE();
  } catch (const DataFileError& e) {
    EXPECT_EQ(ToUtf8(e.text()), "error:the datafile format is wrong: field f has the null mark 7\n");
  }
}

}  // namespace
}  // namespace quay

// ---- In the data file ---------------------------------------------------------------------

namespace quay {
namespace {

using testing::Field;

// Builds the string from pointer and length, because the encodings contain zero bytes that would
// end a C string early.
std::string Encoded(const FieldDef& field, const Value& value) {
  RowBuffer row;
  EncodeFieldValue(field, value, row);
  return std::string(reinterpret_cast<const char*>(row.data()), static_cast<size_t>(row.length()));
}

TEST(ExactFieldInDataFileTest, TheNullMarkPrecedesTheValueOfAnyType) {
  // The expected strings carry explicit lengths for the same reason. "\1\7\0\0\0" is the mark and
  // then 7 as four bytes, lowest first. The varchar "a" has the count 2 because its closing zero
  // is counted, while an empty char has the count 0. With the mark, NULL is the single byte 0 and
  // so differs from an empty text or blob, which is 1 and a zero count.
  const struct {
    FieldDef field;
    Value value;
    std::string bytes;
  } cases[] = {
      {Field(u"i", u"int?", 4), Value(), std::string("\0", 1)},
      {Field(u"i", u"int?", 4), Value::Int(7), std::string("\1\7\0\0\0", 5)},
      {Field(u"c", u"char?", 2), Value(), std::string("\0", 1)},
      {Field(u"c", u"char?", 2), Value::Text(u""), std::string("\1\0\0\0\0", 5)},
      {Field(u"v", u"varchar?", 9), Value::Text(u"a"), std::string("\1\2\0\0\0a\0", 7)},
      {Field(u"b", u"blob?", 0), Value::Blob({}), std::string("\1\0\0\0\0", 5)},
      {Field(u"t", u"timestamp?", 8), Value(), std::string("\0", 1)},
      {Field(u"n", u"bool", 1), Value::Bool(true), std::string("\1", 1)},
      // Unmarked, the old types keep their bytes: NULL is 0 or empty.
      {Field(u"i", u"int", 4), Value(), std::string("\0\0\0\0", 4)},
      {Field(u"v", u"varchar", 9), Value(), std::string("\0\0\0\0", 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.field.type + u" " + c.value.ToText()));
    EXPECT_EQ(Encoded(c.field, c.value), c.bytes);
    RowBuffer row;
    // Decodes the expected bytes rather than the encoder's output, so an error made alike in both
    // directions cannot hide.
    row.Append(c.bytes.data(), static_cast<int32_t>(c.bytes.size()), false);
    row.Rewind();
    Value back;
    EXPECT_TRUE(DecodeFieldValue(c.field, row, back));
    // Without the mark NULL was written as 0 or an empty text, so it cannot come back as NULL and
    // is not compared with the original.
    if (!c.field.CarriesNull() && (c.field.type == u"int" || c.field.type == u"varchar")) {
      EXPECT_FALSE(back.IsNull());  // the old rule: 0, the empty text
    } else {
      EXPECT_EQ(back, c.value);
    }
    EXPECT_EQ(row.remaining(), 0);
  }
}

// Covers the literal of each exact type in a key filter, then the search for a NULL key in a
// decoded row.
TEST(ExactFieldInDataFileTest, KeyTermsAndNullKeys) {
  // -(2^53 + 1) would lose its last digit if the literal were made from a double.
  EXPECT_EQ(Field(u"big", u"int64?", 8).KeyTerm(Value::Int64(-9007199254740993)),
            u"big=-9007199254740993");
  EXPECT_EQ(Field(u"d", u"decimal", 38).KeyTerm(Value::Decimal("1.10")), u"d=1.10");
  EXPECT_EQ(Field(u"b", u"bool", 1).KeyTerm(Value::Bool(false)), u"b=0");
  EXPECT_EQ(Field(u"t", u"timestamp", 8).KeyTerm(Stamp("2004-03-05 12:00:00")),
            u"t='2004-03-05 12:00:00.000000'");
  // NULL gives an empty term even for a key type.
  EXPECT_EQ(Field(u"i", u"int?", 4).KeyTerm(Value()), u"");

  TableDef table;
  table.name = u"t";
  table.operation = u"update";
  // Both fields are keys and both can carry NULL, so the search has to pass over the first, which
  // has a value, and find the second.
  table.fields = {Field(u"i", u"int?", 4, true), Field(u"s", u"varchar?", 9, true)};
  RowBuffer row;
  // Fields are appended in schema order, the order in which Decode reads them.
  EncodeFieldValue(table.fields[0], Value::Int(1), row);
  EncodeFieldValue(table.fields[1], Value(), row);
  DecodedRow decoded;
  decoded.Decode(table, row);
  EXPECT_EQ(NullKeyField(table, decoded), u"s");
  EXPECT_EQ(NullKeyMessage(table, u"s"),
            u"error:the key field s of table t is NULL in a row; an update table finds its rows "
            u"by their keys and cannot take it\n");
  // The same `decoded` is used again, so this also shows that the NULL from the first row does not
  // linger. An empty text is a value and does not count as a NULL key.
  row.Reset();
  EncodeFieldValue(table.fields[0], Value::Int(1), row);
  EncodeFieldValue(table.fields[1], Value::Text(u""), row);
  decoded.Decode(table, row);
  EXPECT_FALSE(NullKeyField(table, decoded).has_value());
  // The marks on "int?" and "varchar?" do not make them exact types; adding one "timestamp?" field
  // changes the answer.
  EXPECT_FALSE(NeedsExactValues({table}));
  table.fields.push_back(Field(u"t", u"timestamp?", 8));
  EXPECT_TRUE(NeedsExactValues({table}));
}

}  // namespace
}  // namespace quay
