// The encodings of the field types int64, decimal, bool and timestamp and of the NULL mark.
#include "shared/exact_field.h"

#include <gtest/gtest.h>

#include <cmath>

#include "shared/data_file.h"
#include "shared/db/db_error.h"
#include "shared/db/timestamp.h"
#include "shared/row_buffer.h"
#include "shared/text.h"

namespace quay {
namespace {

Value Stamp(const char* text) { return Value::Timestamp(*ParseTimestamp(text)); }

TEST(ExactFieldTest, WordsAndTheNullMark) {
  EXPECT_EQ(ExactTypeOf(u"int64"), ExactType::Int64);
  EXPECT_EQ(ExactTypeOf(u"timestamp"), ExactType::Timestamp);
  EXPECT_FALSE(ExactTypeOf(u"Int64").has_value());
  EXPECT_FALSE(ExactTypeOf(u"int64?").has_value());
  bool mark = false;
  EXPECT_EQ(BaseTypeWord(u"varchar?", mark), u"varchar");
  EXPECT_TRUE(mark);
  EXPECT_EQ(BaseTypeWord(u"int", mark), u"int");
  EXPECT_FALSE(mark);
}

TEST(ExactFieldTest, BoundaryValuesTravelExactly) {
  const struct {
    ExactType type;
    Value value;
    Value back;  // what arrives, when it is not the value itself
    int32_t bytes;
  } cases[] = {
      {ExactType::Int64, Value::Int64(INT64_MIN), {}, 8},
      {ExactType::Int64, Value::Int64(INT64_MAX), {}, 8},
      {ExactType::Int64, Value::Int(-7), Value::Int64(-7), 8},
      {ExactType::Int64, Value::Decimal("9007199254740993"), Value::Int64(9007199254740993), 8},
      {ExactType::Decimal, Value::Decimal("99999999999999999999999999999999999999"), {}, 42},
      {ExactType::Decimal, Value::Decimal("-0.00000000000000000000000000000000000001"), {}, 45},
      {ExactType::Decimal, Value::Decimal("1.10"), {}, 8},
      {ExactType::Decimal, Value::Double(0.1), Value::Decimal("0.1"), 7},
      {ExactType::Decimal, Value::Text(u"0"), Value::Decimal("0"), 5},
      {ExactType::Bool, Value::Bool(true), {}, 1},
      {ExactType::Bool, Value::Int(0), Value::Bool(false), 1},
      {ExactType::Timestamp, Stamp("0001-01-01 00:00:00.000001"), {}, 8},
      {ExactType::Timestamp, Stamp("9999-12-31 23:59:59.999999"), {}, 8},
      {ExactType::Timestamp, Value::Text(u"2024-02-29 12:00:00.5"),
       Stamp("2024-02-29 12:00:00.5"), 8},
      {ExactType::Timestamp, Value::Date(38051.5), Stamp("2004-03-05 12:00:00"), 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.value.DebugText()));
    RowBuffer row;
    EncodeExactValue(c.type, u"f", c.value, row);
    EXPECT_EQ(row.length(), c.bytes);
    row.Rewind();
    const Value back = DecodeExactValue(c.type, u"f", row);
    EXPECT_EQ(back, c.back.IsNull() ? c.value : c.back);
    EXPECT_EQ(row.remaining(), 0);
  }
}

TEST(ExactFieldTest, RefusesWhatTheTypeCannotCarryWithTheReason) {
  const struct {
    ExactType type;
    Value value;
    const char* message;
  } cases[] = {
      {ExactType::Int64, Value(),
       "the value NULL of field f cannot be written as int64: mark the type int64? to carry NULL"},
      {ExactType::Int64, Value::Double(1.5),
       "the value 1.5 of field f cannot be written as int64: it is not a whole number within 64 bits"},
      {ExactType::Int64, Value::Decimal("9223372036854775808"),
       "the value 9223372036854775808 of field f cannot be written as int64: it is not a whole "
       "number within 64 bits"},
      {ExactType::Decimal, Value::Double(INFINITY),
       "the value inf of field f cannot be written as decimal: a decimal has digits only"},
      {ExactType::Decimal, Value::Text(u"NaN"),
       "the value NaN of field f cannot be written as decimal: it is not a decimal number"},
      {ExactType::Bool, Value::Int(2),
       "the value 2 of field f cannot be written as bool: a boolean is true or false (1 or 0)"},
      {ExactType::Timestamp, Value::Text(u"infinity"),
       "the value infinity of field f cannot be written as timestamp: a data file carries "
       "timestamps from 0001-01-01 00:00:00 to 9999-12-31 23:59:59.999999"},
  };
  for (const auto& c : cases) {
    RowBuffer row;
    try {
      EncodeExactValue(c.type, u"f", c.value, row);
      ADD_FAILURE() << "written: " << c.message;
    } catch (const DbError& e) {
      EXPECT_EQ(ToUtf8(e.text()), c.message);
    }
    EXPECT_EQ(row.length(), 0);
  }
}

TEST(ExactFieldTest, MalformedValuesAreRefusedWithTheReadersText) {
  auto read = [](ExactType type, std::initializer_list<uint8_t> bytes) -> std::string {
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
  EXPECT_EQ(read(ExactType::Decimal, {0, 0, 0, 0}),
            "error:the datafile format is wrong: field f has the decimal count 0\n");
  EXPECT_EQ(read(ExactType::Decimal, {2, 0, 0, 0, '1', 'e'}),
            "error:the datafile format is wrong: field f holds no decimal number\n");
  EXPECT_EQ(read(ExactType::Decimal, {9, 0, 0, 0, '1'}),
            "error:the datafile format is wrong: a row is shorter than its fields\n");
  EXPECT_EQ(read(ExactType::Bool, {2}),
            "error:the datafile format is wrong: field f has the bool value 2\n");
  EXPECT_EQ(read(ExactType::Timestamp, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
            "error:the datafile format is wrong: field f has the timestamp -1, outside "
            "0001-01-01 to 9999-12-31\n");
  EXPECT_EQ(read(ExactType::Int64, {1, 2, 3}),
            "error:the datafile format is wrong: a row is shorter than its fields\n");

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
