// Timestamps with microseconds over the years 0001 to 9999: a count of microseconds since
// 0001-01-01 00:00:00 (proleptic Gregorian, no time zone), the form in which the exact values
// travel (Value::Timestamp) and the data file's "timestamp" field carries them. Conversions to
// and from the ISO text both engines read and write, and to and from OLE dates. Pure
// functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quay {

// 9999-12-31 23:59:59.999999; the first timestamp, 0001-01-01 00:00:00, is 0.
inline constexpr int64_t kMaxTimestamp = 315537897599999999LL;

inline bool TimestampInRange(int64_t micros) { return micros >= 0 && micros <= kMaxTimestamp; }

// Reads "YYYY-MM-DD" or "YYYY-MM-DD HH:MM[:SS[.f]]" (also "T" between date and time) with up
// to six digits of fraction. A time zone after the time ("Z", "+02", "-05:30", "+00:53:28")
// is applied: the result is that instant in UTC. Nothing for any other text, a day the
// calendar does not have, more than six digits of fraction (they would be lost) or an
// instant outside 0001-01-01 to 9999-12-31 (PostgreSQL's "BC" dates and "infinity" included).
std::optional<int64_t> ParseTimestamp(std::string_view text);

// "YYYY-MM-DD HH:MM:SS.ffffff", always six digits of fraction; a value outside the range is
// shown clamped to it.
std::string FormatTimestamp(int64_t micros);

// The timestamp of an OLE date (to the nearest microsecond); nothing outside the years 1 to
// 9999 or for NaN.
std::optional<int64_t> TimestampFromOleDate(double oleDate);

// The OLE date of a timestamp (the nearest double).
double OleDateFromTimestamp(int64_t micros);

}  // namespace quay
