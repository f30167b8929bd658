/*
 * Reads the system clock as local calendar fields and does date arithmetic by way of day counts.
 * ToOleDate and AddSeconds both turn the date into days relative to 1970-01-01 and combine them
 * with the seconds of the day; AddSeconds then turns the sum back into fields. No time zone enters
 * this arithmetic, so each day has 86400 seconds, even where the local clock is changed.
 */
#include "server/local_time.h"

#include <ctime>

#include "shared/db/ole_date.h"

namespace quay {
namespace {

constexpr int64_t kOleEpochDays = -25569;  // 1899-12-30 relative to 1970-01-01

}  // namespace

LocalTime CurrentLocalTime() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm parts{};
  localtime_r(&now.tv_sec, &parts);
  LocalTime t;
  t.year = static_cast<uint16_t>(parts.tm_year + 1900);
  t.month = static_cast<uint16_t>(parts.tm_mon + 1);
  t.dayOfWeek = static_cast<uint16_t>(parts.tm_wday);
  t.day = static_cast<uint16_t>(parts.tm_mday);
  t.hour = static_cast<uint16_t>(parts.tm_hour);
  t.minute = static_cast<uint16_t>(parts.tm_min);
  // A leap second shows as :60; keep the field within 0-59.
  t.second = static_cast<uint16_t>(parts.tm_sec > 59 ? 59 : parts.tm_sec);
  t.millisecond = static_cast<uint16_t>(now.tv_nsec / 1000000);
  return t;
}

double ToOleDate(const LocalTime& time) {
  // Subtracting the negative epoch moves the zero point back: 1900-01-01 is day -25567, and -25567
  // + 25569 = 2.
  const int64_t days = DaysFromCivil(time.year, time.month, time.day) - kOleEpochDays;
  const int64_t seconds = time.hour * 3600 + time.minute * 60 + time.second;
  return static_cast<double>(days) + static_cast<double>(seconds) / 86400.0;
}

LocalTime AddSeconds(const LocalTime& time, int64_t seconds) {
  int64_t total = DaysFromCivil(time.year, time.month, time.day) * 86400 + time.hour * 3600 +
                  time.minute * 60 + time.second + seconds;
  // Rounds down for negative totals too. A total of -1 gives day -1 and a rest of 86399, which is
  // 23:59:59; plain division would give day 0 and a negative rest.
  int64_t days = total >= 0 ? total / 86400 : -((-total + 86399) / 86400);
  int64_t rest = total - days * 86400;
  int32_t y = 0, m = 0, d = 0;
  CivilFromDays(days, y, m, d);
  // The copy carries the milliseconds over unchanged.
  LocalTime out = time;
  out.year = static_cast<uint16_t>(y);
  out.month = static_cast<uint16_t>(m);
  out.day = static_cast<uint16_t>(d);
  // days % 7 lies between -6 and 6, so adding 11 keeps the sum positive: day 0 gives 4, day -1
  // gives 3, a Wednesday.
  out.dayOfWeek = static_cast<uint16_t>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  out.hour = static_cast<uint16_t>(rest / 3600);
  out.minute = static_cast<uint16_t>(rest % 3600 / 60);
  out.second = static_cast<uint16_t>(rest % 60);
  return out;
}

}  // namespace quay
