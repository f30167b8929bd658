// Timestamps with microseconds and exact decimal texts: the pure conversions.
#include "shared/db/timestamp.h"

#include <gtest/gtest.h>

#include <cmath>

#include "shared/db/decimal_text.h"
#include "shared/db/ole_date.h"

namespace quay {
namespace {

// Checks the written form of each text, then reads that form back and expects the same count.
TEST(TimestampTest, ReadsAndWritesTheWholeRangeToTheMicrosecond) {
  const struct {
    const char* text;
    const char* formatted;
  } cases[] = {
      {"0001-01-01 00:00:00", "0001-01-01 00:00:00.000000"},
      {"0001-01-01 00:00:00.000001", "0001-01-01 00:00:00.000001"},
      {"9999-12-31 23:59:59.999999", "9999-12-31 23:59:59.999999"},
      {"2024-02-29", "2024-02-29 00:00:00.000000"},
      {"2000-02-29T12:30", "2000-02-29 12:30:00.000000"},
      {"2004-03-05 12:00:00.5", "2004-03-05 12:00:00.500000"},
      // A zone gives the instant in UTC, seconds of old local mean times included.
      {"2021-03-28 03:30:00+02", "2021-03-28 01:30:00.000000"},
      {"2021-10-31 02:30:00.25-05:30", "2021-10-31 08:00:00.250000"},
      {"1900-01-01 00:53:28+00:53:28", "1900-01-01 00:00:00.000000"},
      {"2004-03-05 12:00:00Z", "2004-03-05 12:00:00.000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto micros = ParseTimestamp(c.text);
    ASSERT_TRUE(micros.has_value());
    EXPECT_EQ(FormatTimestamp(*micros), c.formatted);
    EXPECT_EQ(ParseTimestamp(FormatTimestamp(*micros)), micros);
  }
  // Pins the origin and the end of the scale, which the round trips alone would not: a shift made
  // equally in both directions would cancel out.
  EXPECT_EQ(ParseTimestamp("0001-01-01 00:00:00"), 0);
  EXPECT_EQ(ParseTimestamp("9999-12-31 23:59:59.999999"), kMaxTimestamp);
}

// The texts fail at different steps: "2023-02-29" at the calendar check, "10000-01-01" at the
// first dash, "infinity" at the minimum length, "2004-03-05 12:00:00." for want of a digit. The
// two with zones are valid until the zone carries them past either end of the range.
TEST(TimestampTest, RefusesWhatItCannotGiveBackExactly) {
  for (const char* text :
       {"2023-02-29", "2004-13-01", "2004-04-31 00:00:00", "2004-03-05 24:00:00",
        "2004-03-05 12:00:00.1234567", "0001-01-01 00:00:00+01", "9999-12-31 23:00:00-02",
        "0000-12-31", "10000-01-01", "infinity", "2004-03-05 12:00:00 BC", "2004-03-05 12:00:00.",
        "2004-03-05x", ""}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseTimestamp(text).has_value());
  }
}

TEST(TimestampTest, ConvertsToAndFromOleDates) {
  // Halves and quarters of a day are exact in binary, so these can be compared for equality. The
  // negative date checks that the fraction counts forward from the whole day.
  EXPECT_EQ(TimestampFromOleDate(38051.5), ParseTimestamp("2004-03-05 12:00:00"));
  EXPECT_EQ(TimestampFromOleDate(-1.25), ParseTimestamp("1899-12-29 06:00:00"));
  EXPECT_EQ(OleDateFromTimestamp(*ParseTimestamp("2004-03-05 12:00:00")), 38051.5);
  EXPECT_FALSE(TimestampFromOleDate(std::nan("")).has_value());
  // Finite, so it passes the NaN check and is refused by the bound on the day number.
  EXPECT_FALSE(TimestampFromOleDate(1e18).has_value());
}

TEST(DecimalTextTest, KnowsThePlainFormAndExpandsExponents) {
  // Digits are needed on both sides of a point, and a leading "+" is refused, while leading zeros
  // and "-0" pass. The 38-digit number is beyond what an int64_t or a double holds exactly.
  for (const char* good : {"0", "-0", "12345678901234567890123456789012345678", "1.5",
                           "-0.000001", "007.100"}) {
    EXPECT_TRUE(IsDecimalText(good)) << good;
  }
  for (const char* bad : {"", "-", "+1", "1.", ".5", "1e5", "NaN", "Infinity", " 1", "1,5"}) {
    EXPECT_FALSE(IsDecimalText(bad)) << bad;
  }
  EXPECT_EQ(PlainDecimal("1e+3"), "1000");
  // The exponent moves the point seven places left, filling with zeros.
  EXPECT_EQ(PlainDecimal("1.5e-07"), "0.00000015");
  // Without an exponent the text keeps its scale, trailing zero included.
  EXPECT_EQ(PlainDecimal("-2.50"), "-2.50");
  EXPECT_FALSE(PlainDecimal("1e999").has_value());
  EXPECT_FALSE(PlainDecimal("0x1A").has_value());
  EXPECT_EQ(DecimalFromDouble(0.1), "0.1");
  EXPECT_EQ(DecimalFromDouble(-1e21), "-1000000000000000000000");
  EXPECT_FALSE(DecimalFromDouble(INFINITY).has_value());
  // The canonical form drops padding zeros and the sign of zero; the zero in "10" stays, as it is
  // part of the number.
  EXPECT_EQ(CanonicalDecimal("-001.500"), "-1.5");
  EXPECT_EQ(CanonicalDecimal("-0.0"), "0");
  EXPECT_EQ(CanonicalDecimal("10"), "10");
}

}  // namespace
}  // namespace quay
