// Exact decimal numbers as text: the form in which a numeric column's value travels
// (Value::Decimal) and the data file's "decimal" field carries it, so that no digit is lost.
// Pure functions; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quay {

// Whether `text` is a plain decimal: an optional "-", one or more digits, optionally "." and
// one or more digits. No "+", exponent, spaces, "NaN" or "Infinity".
bool IsDecimalText(std::string_view text);

// The plain decimal of a number text that may carry an exponent ("1e+300", "-1.5E-7",
// "+2"), digit for digit; nothing for any other text or an exponent beyond ±400.
std::optional<std::string> PlainDecimal(std::string_view text);

// The plain decimal that a double stands for in its shortest exact form (0.1 gives "0.1",
// 1e300 a 1 and 300 zeros); nothing for NaN and the infinities.
std::optional<std::string> DecimalFromDouble(double v);

// The canonical form of a plain decimal, equal for equal numbers: no leading zeros, no
// trailing zeros after the point, no point without a fraction, no "-" before zero
// ("-001.500" gives "-1.5", "-0.0" gives "0").
std::string CanonicalDecimal(std::string_view plain);

}  // namespace quay
