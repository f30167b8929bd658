// Small text operations shared by every format reader: TrimSpaces, ParseDecimal, the
// "error:" text of a failed system call, and error texts shown on one line. Thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quay {

// Removes U+0020 at both ends; tabs and line breaks stay.
std::u16string TrimSpaces(const std::u16string& text);

// Leading white space, optional sign, decimal digits; anything else ends the number; no number
// gives 0. Saturates at the 32-bit range instead of overflowing.
int32_t ParseDecimal(const std::u16string& text);

// `text` with every control character written as an escape, so that it stays on one line of
// a log: CR, LF and tab as \r, \n and \t, other C0 controls, DEL and the C1 controls as \xHH,
// and the line and paragraph separators U+2028 and U+2029 as \u2028 and \u2029. Everything
// else, a backslash included, is kept as it is.
std::u16string EscapeControls(std::u16string_view text);
// "error:" + strerror(errno) + "\n" for the calling thread's last error ("error:\n" when the
// system has no text for it).
std::u16string SystemErrorText();
// The same for an explicit error number.
std::u16string SystemErrorText(int errnum);

// A text on one line: each line feed shown as \n and each carriage return as \r (error texts
// hold line breaks; a line of a tool's output holds one text).
std::string ShowLineBreaks(std::string_view text);

}  // namespace quay
