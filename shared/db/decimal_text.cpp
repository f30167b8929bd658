/*
 * Handles decimal numbers purely as characters, so a long number never passes through
 * floating-point arithmetic. DecimalFromDouble takes a double's shortest text and gives it to
 * PlainDecimal, which collects the digits and moves the point by the exponent. CanonicalDecimal
 * checks nothing itself and relies on text that IsDecimalText would accept.
 */
#include "shared/db/decimal_text.h"

#include <cmath>
#include <cstdlib>

#include "shared/db/value.h"

namespace quay {
namespace {

// Unlike std::isdigit, this ignores the locale and is defined for negative char values too.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool IsDecimalText(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  const size_t start = i;
  while (i < s.size() && IsDigit(s[i])) ++i;
  if (i == start) return false;
  if (i == s.size()) return true;
  if (s[i] != '.') return false;
  const size_t fraction = ++i;
  while (i < s.size() && IsDigit(s[i])) ++i;
  // "1." fails because no digit follows the point, "1.2x" because the scan stops short of the end.
  return i > fraction && i == s.size();
}

std::optional<std::string> PlainDecimal(std::string_view s) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  std::string digits;
  size_t intDigits = 0;
  while (i < s.size() && IsDigit(s[i])) digits.push_back(s[i++]);
  intDigits = digits.size();
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && IsDigit(s[i])) digits.push_back(s[i++]);
  }
  // ".5" and "5." pass here; "-" and "." have no digit and fail.
  if (digits.empty()) return std::nullopt;
  long exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool expNegative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) expNegative = s[i++] == '-';
    const size_t start = i;
    while (i < s.size() && IsDigit(s[i])) {
      exponent = exponent * 10 + (s[i++] - '0');
      // Checked inside the loop, so a long exponent cannot overflow, and the zeros added below
      // stay bounded.
      if (exponent > 400) return std::nullopt;
    }
    if (i == start) return std::nullopt;
    if (expNegative) exponent = -exponent;
  }
  if (i != s.size()) return std::nullopt;
  // The point moves by the exponent; zeros fill either side.
  long point = static_cast<long>(intDigits) + exponent;
  // "1.5E-7" has digits "15" and point 1 - 7 = -6; six zeros go in front, giving "0.00000015".
  if (point < 0) {
    digits.insert(0, static_cast<size_t>(-point), '0');
    point = 0;
  }
  // "1.5e3" has digits "15" and point 4, so two zeros make "1500".
  if (static_cast<size_t>(point) > digits.size()) digits.append(static_cast<size_t>(point) - digits.size(), '0');
  std::string out = negative ? "-" : "";
  out += point == 0 ? "0" : digits.substr(0, static_cast<size_t>(point));
  if (static_cast<size_t>(point) < digits.size()) out += "." + digits.substr(static_cast<size_t>(point));
  return out;
}

std::optional<std::string> DecimalFromDouble(double v) {
  if (!std::isfinite(v)) return std::nullopt;
  return PlainDecimal(ShortestDouble(v));
}

std::string CanonicalDecimal(std::string_view s) {
  bool negative = false;
  if (!s.empty() && s[0] == '-') {
    negative = true;
    s.remove_prefix(1);
  }
  const size_t point = s.find('.');
  std::string_view whole = s.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? std::string_view() : s.substr(point + 1);
  while (whole.size() > 1 && whole[0] == '0') whole.remove_prefix(1);
  while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  if (whole.empty()) whole = "0";
  std::string out;
  // By now "-0.0" is whole "0" with no fraction, so it loses its sign.
  if (negative && !(whole == "0" && fraction.empty())) out = "-";
  out += whole;
  if (!fraction.empty()) {
    out += '.';
    out += fraction;
  }
  return out;
}

}  // namespace quay
