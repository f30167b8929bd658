// Conversions between the core's UTF-16 texts and UTF-8 at the system's edges.
//
// The core keeps every text as std::u16string. File names, database drivers, the network and
// the terminal speak UTF-8, which is also the narrow code page of this platform. Conversions
// never fail: a lone surrogate or a malformed UTF-8 sequence becomes U+FFFD. Thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quay {

std::string ToUtf8(std::u16string_view text);
// Appends `text` in UTF-8 to `out`, as ToUtf8 converts it.
void AppendUtf8(std::string& out, std::u16string_view text);
// Whether `text` holds a surrogate without its other half, which ToUtf8 turns into U+FFFD.
bool HasLoneSurrogate(std::u16string_view text);
// The length of ToUtf8(text) in bytes, without converting it.
size_t Utf8Length(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);

// The text up to (not including) its first zero unit: a text ends at its first zero unit.
std::u16string_view UpToZero(std::u16string_view text);

// ASCII-only case-insensitive comparison (keys such as "Provider", "Data Source").
bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b);
// The text with ASCII capitals in lower case, the key under which EqualsIgnoreCase matches.
std::u16string LowerAscii(std::u16string text);

// Decimal text of a number, as printf's "%d" would give it.
std::u16string DecimalText(int64_t value);

}  // namespace quay
