/*
 * Converts between UTF-16 and UTF-8 and adds a few small text helpers. Writing, counting and the
 * search for lone surrogates share one reader of code points, so they agree on what forms a pair.
 * Decoding UTF-8 checks each sequence itself and carries on after bad bytes.
 */
#include "shared/text.h"

namespace quay {

namespace {

// One code point of UTF-16 at `i` (a pair as one; a lone surrogate as U+FFFD, which UTF-8
// cannot carry otherwise); `i` moves past it.
uint32_t NextCodePoint(std::u16string_view text, size_t& i) {
  uint32_t c = text[i++];
  // The size check must come before text[i] is read: a high half may be the last unit.
  if (c >= 0xD800 && c <= 0xDBFF && i < text.size() && text[i] >= 0xDC00 && text[i] <= 0xDFFF) {
    // In hex, D83D DE00 gives 10000 + (3D << 10) + 200 = 1F600.
    c = 0x10000 + ((c - 0xD800) << 10) + (text[i] - 0xDC00);
    ++i;
  } else if (c >= 0xD800 && c <= 0xDFFF) {
    c = 0xFFFD;
  }
  return c;
}

}  // namespace

// The lead byte tells the length and each later byte carries six bits: U+00E9 becomes C3 A9.
// Existing content of `out` is kept.
void AppendUtf8(std::string& out, std::u16string_view text) {
  for (size_t i = 0; i < text.size();) {
    const uint32_t c = NextCodePoint(text, i);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
}

bool HasLoneSurrogate(std::u16string_view text) {
  for (size_t i = 0; i < text.size();) {
    const size_t at = i;
    NextCodePoint(text, i);
    // The unit itself is examined because the reader returns U+FFFD both for a lone half and for a
    // real U+FFFD. A step of one unit rules out a pair.
    if (i - at == 1 && text[at] >= 0xD800 && text[at] <= 0xDFFF) return true;
  }
  return false;
}

size_t Utf8Length(std::u16string_view text) {
  size_t bytes = 0;
  for (size_t i = 0; i < text.size();) {
    const uint32_t c = NextCodePoint(text, i);
    // These limits must match the branches of AppendUtf8. A lone surrogate counts 3, the size of
    // U+FFFD.
    bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  }
  return bytes;
}

std::string ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendUtf8(out, text);
  return out;
}

std::u16string FromUtf8(std::string_view text) {
  std::u16string out;
  // Enough for any input, as no sequence yields more units than it has bytes.
  out.reserve(text.size());
  size_t i = 0;
  const size_t n = text.size();
  // False past the end, so a cut-off sequence is refused before its missing bytes are read.
  auto cont = [&](size_t k) {
    return k < n && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80;
  };
  while (i < n) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    // The result for a byte that starts no complete sequence: one U+FFFD, and only that byte is
    // skipped.
    uint32_t c = 0xFFFD;
    size_t len = 1;
    if (b < 0x80) {
      c = b;
    } else if (b >= 0xC2 && b <= 0xDF && cont(i + 1)) {
      // Leads C0 and C1 are refused above, since they could only spell values below 80 hex in too
      // many bytes.
      c = ((b & 0x1Fu) << 6) | (text[i + 1] & 0x3F);
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF && cont(i + 1) && cont(i + 2)) {
      c = ((b & 0x0Fu) << 12) | ((text[i + 1] & 0x3Fu) << 6) | (text[i + 2] & 0x3F);
      len = 3;
      // Overlong forms and encoded surrogates have the right shape but no valid value: all three
      // bytes become one U+FFFD.
      if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    } else if (b >= 0xF0 && b <= 0xF4 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
      c = ((b & 0x07u) << 18) | ((text[i + 1] & 0x3Fu) << 12) | ((text[i + 2] & 0x3Fu) << 6) |
          (text[i + 3] & 0x3F);
      len = 4;
      if (c < 0x10000 || c > 0x10FFFF) c = 0xFFFD;
    }
    // Beyond FFFF a pair is needed: 1F600 less 10000 is F600, which splits into 3D and 200 and
    // gives D83D DE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    i += len;
  }
  return out;
}

// The result is a view into the caller's text and lives no longer than that text.
std::u16string_view UpToZero(std::u16string_view text) {
  const size_t z = text.find(u'\0');
  return z == std::u16string_view::npos ? text : text.substr(0, z);
}

std::u16string LowerAscii(std::u16string text) {
  for (char16_t& c : text) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  }
  return text;
}

bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::u16string DecimalText(int64_t value) {
  const std::string s = std::to_string(value);
  return std::u16string(s.begin(), s.end());
}

}  // namespace quay
