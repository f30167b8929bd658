/*
 * Converts Guids to and from text, leaving the parsing itself to the compile-time parser in the
 * header.
 */
#include "component/guid.h"

#include <cstdio>

#include "shared/text.h"

namespace quay {

std::optional<Guid> ParseGuid(std::string_view text) { return guid_detail::Parse(text); }

std::optional<Guid> ParseGuid(std::u16string_view text) {
  std::string narrow;
  for (char16_t c : text) {
    // Checked before narrowing, since the cast keeps only the low byte: U+0141 would become 0x41
    // and pass as the digit A.
    if (c > 0x7F) return std::nullopt;
    narrow.push_back(static_cast<char>(c));
  }
  return guid_detail::Parse(narrow);
}

std::string GuidText(const Guid& g) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                g.data1, g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3],
                g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
  return buffer;
}

std::u16string GuidText16(const Guid& g) { return FromUtf8(GuidText(g)); }

}  // namespace quay
