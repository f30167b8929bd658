/*
 * Trims, escapes and parses short texts and turns system error numbers into messages. The
 * functions keep no state of their own; only the SystemErrorText without an argument depends on
 * outside state, the calling thread's errno.
 */
#include "shared/string_helpers.h"

#include <cerrno>
#include <cstring>
#include <limits>

#include "shared/text.h"

namespace quay {

std::u16string TrimSpaces(const std::u16string& text) {
  const size_t first = text.find_first_not_of(u' ');
  // Handles empty and all-space input, so the search from the end below is sure to find a
  // character. For "  a b " the two positions are 2 and 4, giving "a b".
  if (first == std::u16string::npos) return std::u16string();
  const size_t last = text.find_last_not_of(u' ');
  return text.substr(first, last - first + 1);
}

std::u16string EscapeControls(std::u16string_view text) {
  static const char16_t kHex[] = u"0123456789abcdef";
  std::u16string out;
  out.reserve(text.size());
  for (const char16_t c : text) {
    if (c == u'\r') {
      out += u"\\r";
    } else if (c == u'\n') {
      out += u"\\n";
    } else if (c == u'\t') {
      out += u"\\t";
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      // The unit is at most 0x9F here, so two digits are enough: 0x1B becomes \x1b.
      out += u"\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else if (c == 0x2028 || c == 0x2029) {
      out += c == 0x2028 ? u"\\u2028" : u"\\u2029";
    } else {
      out += c;
    }
  }
  return out;
}

int32_t ParseDecimal(const std::u16string& text) {
  size_t i = 0;
  const size_t n = text.size();
  // White space as the C library's strtol sees it.
  while (i < n && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
  bool negative = false;
  if (i < n && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  int64_t value = 0;
  // One above the largest int32_t, because the negative range reaches one further: "-2147483648"
  // must come through exactly. A positive result is brought down to 2147483647 at the end.
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  for (; i < n && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    if (value > kLimit) value = kLimit;  // saturate; further digits cannot bring it back
  }
  if (negative) return static_cast<int32_t>(-value);
  return static_cast<int32_t>(value > std::numeric_limits<int32_t>::max()
                                  ? std::numeric_limits<int32_t>::max()
                                  : value);
}

std::u16string SystemErrorText(int errnum) {
  std::u16string out = u"error:";
  if (errnum != 0) {
    char buffer[256];
    // GNU strerror_r returns the message, which may or may not live in the buffer.
    const char* message = strerror_r(errnum, buffer, sizeof buffer);
    // The message may point into the local buffer, so it is copied into the result before
    // returning.
    if (message != nullptr) out += FromUtf8(message);
  }
  out += u"\n";
  return out;
}

// Call it right after the failed operation, since later library calls may change errno.
std::u16string SystemErrorText() { return SystemErrorText(errno); }

std::string ShowLineBreaks(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

}  // namespace quay
