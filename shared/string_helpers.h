// Small text operations shared by every format reader: TrimSpaces, ParseDecimal and the
// "error:" text of a failed system call. Thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace quay {

// Removes U+0020 at both ends; tabs and line breaks stay.
std::u16string TrimSpaces(const std::u16string& text);

// Leading white space, optional sign, decimal digits; anything else ends the number; no number
// gives 0. Saturates at the 32-bit range instead of overflowing.
int32_t ParseDecimal(const std::u16string& text);

// "error:" + strerror(errno) + "\n" for the calling thread's last error ("error:\n" when the
// system has no text for it).
std::u16string SystemErrorText();
// The same for an explicit error number.
std::u16string SystemErrorText(int errnum);

}  // namespace quay
