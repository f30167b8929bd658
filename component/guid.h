// Globally unique identifiers of classes, interfaces and type libraries.
//
// A Guid is plain data, compared by value. Identifiers fixed in the code are written as text
// and checked at compile time: constexpr Guid kId = MakeGuid("AB8A7B38-E204-457C-B854-B9F9F0A95426").
// The text form used in the registry is the braced, upper-case one: "{AB8A7B38-...}".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quay {

struct Guid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  std::array<uint8_t, 8> data4{};

  friend constexpr bool operator==(const Guid&, const Guid&) = default;
  friend constexpr auto operator<=>(const Guid&, const Guid&) = default;
};

namespace guid_detail {

constexpr int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Parses "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", with or without braces.
constexpr std::optional<Guid> Parse(std::string_view text) {
  if (text.size() == 38) {
    if (text.front() != '{' || text.back() != '}') return std::nullopt;
    text = text.substr(1, 36);
  }
  if (text.size() != 36) return std::nullopt;
  uint8_t bytes[16] = {};
  int count = 0;
  for (size_t i = 0; i < text.size();) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    int high = HexDigit(text[i]);
    int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes[count++] = static_cast<uint8_t>(high * 16 + low);
    i += 2;
  }
  Guid g;
  g.data1 = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
            bytes[3];
  g.data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  g.data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
  for (int i = 0; i < 8; ++i) g.data4[i] = bytes[8 + i];
  return g;
}

}  // namespace guid_detail

// A Guid written in the code; a malformed text does not compile.
consteval Guid MakeGuid(std::string_view text) {
  auto g = guid_detail::Parse(text);
  if (!g) throw "malformed GUID text";
  return *g;
}

// Reads a GUID from text (braced or not); nullopt when the text is not one.
std::optional<Guid> ParseGuid(std::string_view text);
std::optional<Guid> ParseGuid(std::u16string_view text);

// "{AB8A7B38-E204-457C-B854-B9F9F0A95426}"
std::string GuidText(const Guid& g);
std::u16string GuidText16(const Guid& g);

constexpr Guid kNullGuid{};

}  // namespace quay
