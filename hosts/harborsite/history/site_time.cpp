/*
 * Converts between seconds since the epoch and local calendar time through the C library, with
 * localtime_r for output and mktime for input. The formatters share Format, which turns a time
 * without a local form into "?".
 */
#include "hosts/harborsite/history/site_time.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace quay {
namespace {

bool LocalParts(double epoch_seconds, std::tm* out) {
  // floor keeps times before 1970 in their own second: -0.5 becomes -1, where a bare cast would
  // give 0.
  const std::time_t t = static_cast<std::time_t>(std::floor(epoch_seconds));
  return localtime_r(&t, out) != nullptr;
}

// strftime of the local time; "?" when the time has no local form.
std::string Format(double epoch_seconds, const char* format) {
  std::tm tm{};
  if (!LocalParts(epoch_seconds, &tm)) return "?";
  char text[64];
  return std::strftime(text, sizeof text, format, &tm) ? text : "";
}

}  // namespace

double EpochNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string FormatLocalTime(double epoch_seconds) {
  return Format(epoch_seconds, "%Y-%m-%d %H:%M:%S");
}

std::string FormatLocalDate(double epoch_seconds) { return Format(epoch_seconds, "%Y-%m-%d"); }

std::string LocalZoneName(double epoch_seconds) { return Format(epoch_seconds, "%Z"); }

double NextLocalMidnight(double epoch_seconds) {
  std::tm tm{};
  if (!LocalParts(epoch_seconds, &tm)) return epoch_seconds + 86400;
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  // mktime carries day 32 into the next month. With tm_isdst at -1 it works out daylight saving
  // for the new date itself, so a day of 23 or 25 hours comes out right.
  tm.tm_mday += 1;
  tm.tm_isdst = -1;
  return static_cast<double>(std::mktime(&tm));
}

std::string FormatDuration(double seconds) {
  char text[48];
  if (seconds < 0) seconds = 0;
  if (seconds < 10) {
    std::snprintf(text, sizeof text, "%.1f s", seconds);
  } else if (seconds < 60) {
    std::snprintf(text, sizeof text, "%.0f s", seconds);
  } else if (seconds < 3600) {
    // Rounding before the split keeps the remainder below 60: 119.6 gives 120 and "2 min 0 s", not
    // "1 min 60 s".
    const long s = std::lround(seconds);
    std::snprintf(text, sizeof text, "%ld min %ld s", s / 60, s % 60);
  } else {
    const long m = std::lround(seconds / 60);
    std::snprintf(text, sizeof text, "%ld h %ld min", m / 60, m % 60);
  }
  return text;
}

std::optional<double> ParseLocalTime(const std::string& text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  char sep = 0;
  int used = 0;
  // %n stores the characters consumed and is not counted in the result. Requiring 10 refuses short
  // forms such as "2026-1-5", which uses 8.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &year, &month, &day, &used) != 3 ||
      used != 10) {
    return std::nullopt;
  }
  if (text.size() > 10) {
    int rest = 0;
    // `rest` is set after the minutes and again after the seconds: " 09:05" gives 6, " 09:05:07"
    // gives 9. Trailing text, even a lone colon, makes the length differ.
    const int n = std::sscanf(text.c_str() + 10, "%c%2d:%2d%n:%2d%n", &sep, &hour, &minute,
                              &rest, &second, &rest);
    if ((sep != ' ' && sep != 'T') || n < 3 || 10 + static_cast<size_t>(rest) != text.size()) {
      return std::nullopt;
    }
  }
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
      second > 60 || hour < 0 || minute < 0 || second < 0) {
    return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  // mktime normalises tm in place: 31 February 2026 comes back as 3 March, so the day no longer
  // matches.
  if (t == static_cast<std::time_t>(-1) || tm.tm_mday != day) return std::nullopt;  // 31 Feb
  return static_cast<double>(t);
}

}  // namespace quay
