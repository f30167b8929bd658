/*
 * Checks the OLE date conversions against fixed pairs of day numbers and texts. Formatting and
 * parsing are run against each other first, then come rounding, the ends of the calendar, the
 * accepted text forms and the stored millisecond form. The tests share no state and need no
 * database.
 */
#include "shared/db/ole_date.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quay {
namespace {

TEST(OleDateTest, CalendarConversionsBothWays) {
  struct Case {
    double ole;
    const char* iso;
  };
  // -1.25 is day -1 (1899-12-29) plus a quarter day, so 06:00; plain arithmetic would give 18:00
  // on 1899-12-28.
  const Case cases[] = {
      {0.0, "1899-12-30 00:00:00"},     {1.0, "1899-12-31 00:00:00"},
      {38051.5, "2004-03-05 12:00:00"}, {-1.25, "1899-12-29 06:00:00"},
      {2.0 + 0.75, "1900-01-01 18:00:00"}, {73050.0, "2099-12-31 00:00:00"},
      {36585.0, "2000-02-29 00:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.iso);
    EXPECT_EQ(FormatIsoDate(c.ole), c.iso);
    auto back = ParseIsoDate(c.iso);
    // ASSERT leaves the test here, since the next line must not dereference an empty optional.
    ASSERT_TRUE(back.has_value());
    EXPECT_DOUBLE_EQ(*back, c.ole);
  }
}

TEST(OleDateTest, RoundsToTheSecondAcrossMidnight) {
  // 23:59:59.6 rounds up into the next day.
  const double late = 38051.0 + (86399.6 / 86400.0);
  EXPECT_EQ(FormatIsoDate(late), "2004-03-06 00:00:00");
  // 47109.4 seconds are 13:05:09.4, which rounds down.
  EXPECT_EQ(FormatFilterDate(38051.0 + (47109.4 / 86400.0)), u"20040305 13:05:09");
  EXPECT_EQ(FormatIsoDate(38051.5 + 0.25 / 86400.0, true), "2004-03-05 12:00:00.250000");
}

TEST(OleDateTest, DatesBeyondTheCalendarStayInIt) {
  EXPECT_EQ(FormatIsoDate(1.7e159), "9999-12-31 23:59:59");
  EXPECT_EQ(FormatIsoDate(-1e300), "0100-01-01 00:00:00");
  EXPECT_EQ(FormatFilterDate(std::nan("")), u"18991230 00:00:00");
}

TEST(OleDateTest, ParsesTheEnginesFormsAndRefusesOthers) {
  EXPECT_DOUBLE_EQ(*ParseIsoDate("2004-03-05"), 38051.0);
  EXPECT_DOUBLE_EQ(*ParseIsoDate("2004-03-05T12:00"), 38051.5);
  // The zone is dropped, not applied: 12:00+02 stays 12:00 and does not become 10:00.
  EXPECT_DOUBLE_EQ(*ParseIsoDate("2004-03-05 12:00:00+02"), 38051.5);
  EXPECT_DOUBLE_EQ(*ParseIsoDate("2004-03-05 12:00:00.5"), 38051.5 + 0.5 / 86400.0);
  for (const char* bad : {"", "2004-3-5", "20040305", "2004-13-01", "2004-03-05 12", "infinity",
                          "2004-03-05 12:00:00 junk"}) {
    EXPECT_FALSE(ParseIsoDate(bad).has_value()) << bad;
  }
}

TEST(OleDateTest, StoredDatesKeepTheMillisecondOnOneRule) {
  struct Case {
    DateParts parts;
    const char* stored;
  };
  const Case cases[] = {
      {{2099, 12, 31, 23, 59, 59, 999000}, "2099-12-31 23:59:59.999"},
      {{2004, 3, 5, 12, 0, 0, 250000}, "2004-03-05 12:00:00.25"},
      {{2004, 3, 5, 12, 0, 0, 0}, "2004-03-05 12:00:00"},
      {{2004, 3, 5, 12, 0, 0, 999700}, "2004-03-05 12:00:01"},  // rounds up into the next second
      {{1899, 12, 29, 6, 0, 0, 500000}, "1899-12-29 06:00:00.5"},
      {{100, 1, 1, 0, 0, 0, 0}, "0100-01-01 00:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    // Near 2099 neighbouring doubles lie about 1.3 microseconds apart, so 23:59:59.999 comes back
    // exact only through the rounding to the millisecond.
    EXPECT_EQ(FormatStoredDate(OleDateFromParts(c.parts)), c.stored);
  }
  EXPECT_TRUE(OleDateInRange(OleDateFromParts({9999, 12, 31, 23, 59, 59, 999000})));
  // One day before the lower end, 0100-01-01.
  EXPECT_FALSE(OleDateInRange(OleDateFromParts({99, 12, 31, 0, 0, 0, 0})));
  EXPECT_FALSE(OleDateInRange(std::nan("")));
}

}  // namespace
}  // namespace quay
