#include "shared/db/ole_date.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quay {
namespace {

// 1899-12-30 is day -25569 of the Unix epoch.
constexpr int64_t kOleEpochDays = -25569;
constexpr int64_t kMicrosPerDay = 86400LL * 1000000LL;
constexpr double kMinOleDate = -657434.0;          // 0100-01-01
constexpr double kMaxOleDate = 2958465.999988426;  // 9999-12-31 23:59:58.999
constexpr double kEndOleDate = 2958465.9999999942;  // 9999-12-31 23:59:59.9995

}  // namespace

bool Digits(std::string_view s, size_t pos, size_t count, int32_t& out) {
  if (pos + count > s.size()) return false;
  int32_t v = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

void CivilFromDays(int64_t z, int32_t& y, int32_t& m, int32_t& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int32_t>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int32_t>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int32_t>(yy + (m <= 2));
}

int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

double OleDateFromParts(const DateParts& p) {
  const int64_t days =
      DaysFromCivil(p.year, static_cast<unsigned>(p.month), static_cast<unsigned>(p.day)) -
      kOleEpochDays;
  const double time =
      (p.hour * 3600.0 + p.minute * 60.0 + p.second + p.microsecond / 1e6) / 86400.0;
  // OLE dates before the epoch keep a positive time fraction: -1.25 is 1899-12-29 06:00.
  return days >= 0 ? static_cast<double>(days) + time : static_cast<double>(days) - time;
}

DateParts PartsFromOleDate(double oleDate, bool microseconds) {
  return RoundedParts(oleDate, microseconds ? 1 : 1000000);
}

DateParts RoundedParts(double oleDate, int64_t unitMicros) {
  DateParts p;
  if (!std::isfinite(oleDate)) return p;
  // OLE dates cover the years 100 to 9999; anything beyond (a garbled file) is shown at the
  // nearest end rather than overflowing the day count.
  oleDate = std::clamp(oleDate, kMinOleDate, kMaxOleDate);
  // Work on a linear microsecond count: OLE's negative dates mirror the fraction.
  const double whole = std::trunc(oleDate);
  const double frac = std::fabs(oleDate - whole);
  int64_t day = static_cast<int64_t>(whole);
  int64_t micros = static_cast<int64_t>(std::llround(frac * static_cast<double>(kMicrosPerDay)));
  if (unitMicros > 1) micros = (micros + unitMicros / 2) / unitMicros * unitMicros;
  if (micros >= kMicrosPerDay) {
    micros -= kMicrosPerDay;
    day += 1;  // the calendar's next day, whatever the sign of the OLE date
  }
  CivilFromDays(day + kOleEpochDays, p.year, p.month, p.day);
  const int64_t secs = micros / 1000000;
  p.microsecond = static_cast<int32_t>(micros % 1000000);
  p.hour = static_cast<int32_t>(secs / 3600);
  p.minute = static_cast<int32_t>(secs / 60 % 60);
  p.second = static_cast<int32_t>(secs % 60);
  return p;
}

std::optional<double> ParseIsoDate(std::string_view s) {
  DateParts p;
  p.hour = p.minute = p.second = 0;
  if (s.size() < 10 || !Digits(s, 0, 4, p.year) || s[4] != '-' || !Digits(s, 5, 2, p.month) ||
      s[7] != '-' || !Digits(s, 8, 2, p.day)) {
    return std::nullopt;
  }
  size_t i = 10;
  if (i < s.size() && (s[i] == ' ' || s[i] == 'T')) {
    ++i;
    if (!Digits(s, i, 2, p.hour) || i + 2 >= s.size() || s[i + 2] != ':' ||
        !Digits(s, i + 3, 2, p.minute)) {
      return std::nullopt;
    }
    i += 5;
    if (i < s.size() && s[i] == ':') {
      if (!Digits(s, i + 1, 2, p.second)) return std::nullopt;
      i += 3;
      if (i < s.size() && s[i] == '.') {
        ++i;
        int32_t scale = 100000;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
          p.microsecond += (s[i] - '0') * scale;
          scale /= 10;
          ++i;
        }
      }
    }
  }
  if (i < s.size()) {
    // A time zone may follow; nothing else.
    const char c = s[i];
    if (c != 'Z' && c != '+' && c != '-') return std::nullopt;
    for (size_t k = i + 1; k < s.size(); ++k) {
      if (!((s[k] >= '0' && s[k] <= '9') || s[k] == ':')) return std::nullopt;
    }
  }
  if (p.month < 1 || p.month > 12 || p.day < 1 || p.day > 31 || p.hour > 24 || p.minute > 59 ||
      p.second > 60) {
    return std::nullopt;
  }
  return OleDateFromParts(p);
}

namespace {

// `width` decimal digits of a non-negative `value`, zero-padded.
char* PutDigits(char* out, int value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out + width;
}

}  // namespace

namespace {

// "YYYY-MM-DD HH:MM:SS" and, with `fractionDigits` (3 or 6), "." and that many digits of the
// fraction. Every stored date passes here: formatted by hand, as snprintf costs more than the
// row's insert. Years outside 0..9999 keep printf's spelling.
std::string FormatParts(const DateParts& p, int fractionDigits) {
  const int fraction = fractionDigits == 3 ? p.microsecond / 1000 : p.microsecond;
  if (p.year >= 0 && p.year <= 9999) {
    char buf[32];
    char* o = PutDigits(buf, p.year, 4);
    *o++ = '-';
    o = PutDigits(o, p.month, 2);
    *o++ = '-';
    o = PutDigits(o, p.day, 2);
    *o++ = ' ';
    o = PutDigits(o, p.hour, 2);
    *o++ = ':';
    o = PutDigits(o, p.minute, 2);
    *o++ = ':';
    o = PutDigits(o, p.second, 2);
    if (fractionDigits > 0) {
      *o++ = '.';
      o = PutDigits(o, fraction, fractionDigits);
    }
    return std::string(buf, o);
  }
  char buf[64];
  if (fractionDigits > 0) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%0*d", p.year, p.month, p.day,
                  p.hour, p.minute, p.second, fractionDigits, fraction);
  } else {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour,
                  p.minute, p.second);
  }
  return buf;
}

}  // namespace

std::string FormatIsoDate(double oleDate, bool microseconds) {
  return FormatParts(PartsFromOleDate(oleDate, microseconds), microseconds ? 6 : 0);
}

std::string FormatStoredDate(double oleDate) {
  const DateParts p = RoundedParts(oleDate, 1000);
  std::string text = FormatParts(p, p.microsecond != 0 ? 3 : 0);
  // ".250" as ".25": the spelling PostgreSQL gives back, so both engines show one text.
  if (p.microsecond != 0) {
    while (text.back() == '0') text.pop_back();
  }
  return text;
}

bool OleDateInRange(double oleDate) {
  // The last representable instant rounds to 9999-12-31 23:59:59.999.
  return std::isfinite(oleDate) && oleDate >= kMinOleDate && oleDate < kEndOleDate;
}

std::u16string FormatFilterDate(double oleDate) {
  const DateParts p = PartsFromOleDate(oleDate, false);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour,
                p.minute, p.second);
  std::u16string out;
  for (const char* c = buf; *c; ++c) out.push_back(static_cast<char16_t>(*c));
  return out;
}

}  // namespace quay
