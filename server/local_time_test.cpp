/*
 * Checks the date arithmetic against fixed dates with known results, and the real clock only
 * against loose bounds.
 */
#include "server/local_time.h"

#include <gtest/gtest.h>

#include "server/test_time.h"

namespace quay {
namespace {

using testing::At;

TEST(LocalTimeTest, OleDatesCountDaysFromTheEndOf1899AndDropMilliseconds) {
  EXPECT_DOUBLE_EQ(ToOleDate(At(1899, 12, 30, 0, 0, 0)), 0.0);
  EXPECT_DOUBLE_EQ(ToOleDate(At(1900, 1, 1, 0, 0, 0)), 2.0);
  // Noon is half a day, hence .5; the extra 999 ms on the next line must not change it.
  EXPECT_DOUBLE_EQ(ToOleDate(At(2004, 3, 5, 12, 0, 0)), 38051.5);
  EXPECT_DOUBLE_EQ(ToOleDate(At(2004, 3, 5, 12, 0, 0, 999)), 38051.5);
}

TEST(LocalTimeTest, AddSecondsCarriesIntoDaysMonthsAndYears) {
  // The sum lands 15 seconds past midnight, so day, month and year all roll over.
  LocalTime t = AddSeconds(At(2003, 12, 31, 23, 59, 30), 45);
  EXPECT_EQ(t.year, 2004);
  EXPECT_EQ(t.month, 1);
  EXPECT_EQ(t.day, 1);
  EXPECT_EQ(t.hour, 0);
  EXPECT_EQ(t.minute, 0);
  EXPECT_EQ(t.second, 15);
  EXPECT_EQ(t.dayOfWeek, 4);  // a Thursday
  // Going back 20 seconds crosses midnight to 23:59:50, and 2004 is a leap year.
  LocalTime back = AddSeconds(At(2004, 3, 1, 0, 0, 10), -20);
  EXPECT_EQ(back.month, 2);
  EXPECT_EQ(back.day, 29);
  EXPECT_EQ(back.second, 50);
}

TEST(LocalTimeTest, CurrentLocalTimeIsAPlausibleCalendarTime) {
  LocalTime now = CurrentLocalTime();
  EXPECT_GE(now.year, 2020);
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
  EXPECT_LE(now.hour, 23);
  EXPECT_LE(now.millisecond, 999);
}

}  // namespace
}  // namespace quay
