// OLE Automation dates: days since 1899-12-30 00:00 as a double, the time of day being the
// fraction. Conversions to and from calendar parts and the ISO text "YYYY-MM-DD HH:MM:SS" that
// SQLite's date functions use. Pure functions, thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quay {

struct DateParts {
  int32_t year = 1899, month = 12, day = 30;
  int32_t hour = 0, minute = 0, second = 0;
  int32_t microsecond = 0;
};

// The OLE date of `parts` (microseconds included). No range check beyond the calendar's.
double OleDateFromParts(const DateParts& parts);

// Calendar parts of an OLE date. `microseconds` keeps the fraction of the second; otherwise
// the time is rounded to the nearest second. Negative OLE dates follow the OLE convention:
// the integer part counts days backwards, the fraction is still the time of that day.
// Values outside the years 100 to 9999 (and NaN) give the nearest end (1899-12-30 for NaN).
DateParts PartsFromOleDate(double oleDate, bool microseconds = false);

// The same with the time rounded to a multiple of `unitMicros` microseconds (1: kept,
// 1000: milliseconds, 1000000: seconds); `microsecond` holds the rounded fraction.
DateParts RoundedParts(double oleDate, int64_t unitMicros);

// Whether the OLE date lies in the years 100 to 9999, the range an OLE date stands for.
bool OleDateInRange(double oleDate);

// How both central engines store a date: rounded to the millisecond, "YYYY-MM-DD HH:MM:SS"
// followed by "." and the milliseconds without trailing zeros only when they are not 0. One
// rule, so a value arrives the same on either engine.
std::string FormatStoredDate(double oleDate);

// Reads "YYYY-MM-DD", "YYYY-MM-DD HH:MM[:SS[.fff...]]" (also with "T" between date and time),
// ignoring a trailing time zone ("Z", "+02", "-05:30"). Returns nothing for any other text.
[[nodiscard]] std::optional<double> ParseIsoDate(std::string_view text);

// "YYYY-MM-DD HH:MM:SS", rounded to the second; with `microseconds` ".ffffff" follows.
std::string FormatIsoDate(double oleDate, bool microseconds = false);

// "YYYYMMDD HH:MM:SS" (the key filter's date literal), rounded to the second.
std::u16string FormatFilterDate(double oleDate);

// The number written by the `count` decimal digits of `text` at `pos`; false when the text is
// shorter or another character stands there.
bool Digits(std::string_view text, size_t pos, size_t count, int32_t& out);

// Days from 1970-01-01 for a proleptic Gregorian date (Howard Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d);
// The inverse: the date of day `z` from 1970-01-01.
void CivilFromDays(int64_t z, int32_t& y, int32_t& m, int32_t& d);

}  // namespace quay
