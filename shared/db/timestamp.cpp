/*
 * Converts between ISO text, OLE dates and a count of microseconds from 0001-01-01. Both
 * directions go through whole days plus a time within the day, with kFirstDay shifting between
 * days counted from 1970 and days counted from year 1. Parsing checks the fields first, then
 * applies the zone, and checks the range last, because the zone can move a valid date out of it.
 */
#include "shared/db/timestamp.h"

#include <cmath>
#include <cstdio>

#include "shared/db/ole_date.h"

namespace quay {
namespace {

constexpr int64_t kMicrosPerSecond = 1000000;
constexpr int64_t kMicrosPerDay = 86400 * kMicrosPerSecond;
// 0001-01-01 counted from 1970-01-01.
constexpr int64_t kFirstDay = -719162;

// 2000 is a leap year, 1900 is not.
bool IsLeap(int32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1 to 12, as it indexes the table; ParseTimestamp checks the month before calling.
int32_t DaysInMonth(int32_t y, int32_t m) {
  static const int32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// "+HH", "+HHMM", "+HH:MM", "+HH:MM:SS" (and "-"), as seconds east of UTC.
bool ParseZone(std::string_view s, int64_t& seconds) {
  if (s == "Z") {
    seconds = 0;
    return true;
  }
  if (s.size() < 3 || (s[0] != '+' && s[0] != '-')) return false;
  int32_t h = 0, m = 0, sec = 0;
  if (!Digits(s, 1, 2, h)) return false;
  size_t i = 3;
  // Reads one two-digit part, with or without a colon before it, and moves `i` past it.
  auto part = [&](int32_t& out) {
    if (i < s.size() && s[i] == ':') ++i;
    if (!Digits(s, i, 2, out)) return false;
    i += 2;
    return true;
  };
  if (i < s.size() && !part(m)) return false;
  if (i < s.size() && !part(sec)) return false;
  if (i != s.size() || h > 15 || m > 59 || sec > 59) return false;
  // "-05:30" gives -(5 * 3600 + 30 * 60) = -19800.
  seconds = (h * 3600 + m * 60 + sec) * (s[0] == '-' ? -1 : 1);
  return true;
}

}  // namespace

std::optional<int64_t> ParseTimestamp(std::string_view s) {
  int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (s.size() < 10 || !Digits(s, 0, 4, year) || s[4] != '-' || !Digits(s, 5, 2, month) ||
      s[7] != '-' || !Digits(s, 8, 2, day)) {
    return std::nullopt;
  }
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) {
    return std::nullopt;
  }
  int64_t fraction = 0;
  size_t i = 10;
  if (i < s.size() && (s[i] == ' ' || s[i] == 'T')) {
    ++i;
    if (!Digits(s, i, 2, hour) || i + 2 >= s.size() || s[i + 2] != ':' ||
        !Digits(s, i + 3, 2, minute)) {
      return std::nullopt;
    }
    i += 5;
    if (i < s.size() && s[i] == ':') {
      if (!Digits(s, i + 1, 2, second)) return std::nullopt;
      i += 3;
      if (i < s.size() && s[i] == '.') {
        ++i;
        // The first digit is worth 100000 microseconds and each further one a tenth of that: ".25"
        // gives 200000 + 50000. After six digits the scale is 0.
        int64_t scale = 100000;
        const size_t start = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
          if (scale == 0) return std::nullopt;  // a seventh digit would be lost
          fraction += (s[i] - '0') * scale;
          scale /= 10;
          ++i;
        }
        if (i == start) return std::nullopt;
      }
    }
  }
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  int64_t zone = 0;
  // Whatever follows the date or time must be a complete zone, so trailing text such as " BC" is
  // refused here.
  if (i < s.size() && !ParseZone(s.substr(i), zone)) return std::nullopt;
  const int64_t days =
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - kFirstDay;
  // The zone is seconds east of UTC and so is subtracted: 03:30 at "+02" becomes 01:30. Near
  // midnight this carries into the neighbouring day by itself.
  const int64_t micros = days * kMicrosPerDay +
                         ((hour * 3600 + minute * 60 + second) - zone) * kMicrosPerSecond +
                         fraction;
  if (!TimestampInRange(micros)) return std::nullopt;
  return micros;
}

std::string FormatTimestamp(int64_t micros) {
  // Clamping also keeps the divisions and remainders below from going negative.
  if (micros < 0) micros = 0;
  if (micros > kMaxTimestamp) micros = kMaxTimestamp;
  int32_t y = 0, m = 0, d = 0;
  CivilFromDays(micros / kMicrosPerDay + kFirstDay, y, m, d);
  const int64_t inDay = micros % kMicrosPerDay;
  const int64_t secs = inDay / kMicrosPerSecond;
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%06d", y, m, d,
                static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60),
                static_cast<int>(secs % 60), static_cast<int>(inDay % kMicrosPerSecond));
  return text;
}

std::optional<int64_t> TimestampFromOleDate(double oleDate) {
  if (!std::isfinite(oleDate)) return std::nullopt;
  // The OLE day count: negative dates mirror the fraction (-1.25 is 1899-12-29 06:00).
  const double whole = std::trunc(oleDate);
  // A coarse bound, wider than the years 1 to 9999, that keeps the cast and the multiplication
  // within int64_t; TimestampInRange decides exactly.
  if (whole < -700000.0 || whole > 3000000.0) return std::nullopt;
  // 25569 is the OLE day number of 1970-01-01. For -1.25 the whole part is -1, and the fraction
  // 0.25 is then added as six hours forward.
  const int64_t day = static_cast<int64_t>(whole) - 25569 - kFirstDay;
  const double frac = std::fabs(oleDate - whole);
  // A fraction that rounds up to a full day simply carries into the next one.
  const int64_t micros = day * kMicrosPerDay +
                         std::llround(frac * static_cast<double>(kMicrosPerDay));
  if (!TimestampInRange(micros)) return std::nullopt;
  return micros;
}

// Does not clamp as FormatTimestamp does: `micros` must be in range, since a negative count would
// give negative time parts.
double OleDateFromTimestamp(int64_t micros) {
  DateParts p;
  CivilFromDays(micros / kMicrosPerDay + kFirstDay, p.year, p.month, p.day);
  const int64_t inDay = micros % kMicrosPerDay;
  const int64_t secs = inDay / kMicrosPerSecond;
  p.hour = static_cast<int32_t>(secs / 3600);
  p.minute = static_cast<int32_t>(secs / 60 % 60);
  p.second = static_cast<int32_t>(secs % 60);
  p.microsecond = static_cast<int32_t>(inDay % kMicrosPerSecond);
  return OleDateFromParts(p);
}

}  // namespace quay
