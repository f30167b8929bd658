// Times as the site shows and takes them: in the site's local time zone (the process's TZ).
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>

namespace quay {

// Now, as seconds since the epoch: the time the history records and the pages compare with.
double EpochNow();

// "2026-12-17 09:05:07" for seconds since the epoch, in local time.
std::string FormatLocalTime(double epoch_seconds);
// "2026-12-17" in local time.
std::string FormatLocalDate(double epoch_seconds);
// The local zone's abbreviation at that time ("CET", "UTC").
std::string LocalZoneName(double epoch_seconds);
// The first local midnight after the time.
double NextLocalMidnight(double epoch_seconds);
// "0.8 s", "12 s", "3 min 20 s", "2 h 5 min".
std::string FormatDuration(double seconds);

// A local date "YYYY-MM-DD", optionally followed by " HH:MM" or " HH:MM:SS" (or "T" instead
// of the space), as seconds since the epoch; nothing for anything else.
std::optional<double> ParseLocalTime(const std::string& text);

}  // namespace quay
