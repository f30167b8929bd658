// LocalTime: a wall-clock date and time as the server stamps cookie entries and log lines,
// with its conversion to an OLE Automation date (days since 30 December 1899).
//
// LocalClock is how the server reads the time; tests pass their own to drive expiry and the
// log's time field. Plain data and pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <functional>

namespace quay {

struct LocalTime {
  uint16_t year = 0;
  uint16_t month = 0;      // 1-12
  uint16_t dayOfWeek = 0;  // 0 = Sunday
  uint16_t day = 0;        // 1-31
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint16_t millisecond = 0;
};

using LocalClock = std::function<LocalTime()>;

// The local time now, from the system clock and the time zone of the process.
LocalTime CurrentLocalTime();

// Days since 1899-12-30 00:00 with the time of day as the fraction, to the whole second
// (milliseconds are dropped).
double ToOleDate(const LocalTime& time);

// The calendar time `seconds` after (or before) `time`; the day of week is recomputed.
LocalTime AddSeconds(const LocalTime& time, int64_t seconds);

}  // namespace quay
