/*
 * Maps each UTF-16 unit to four hex digits and back. Both directions walk the bytes low half first
 * and count them from 0, because the count picks the key byte; starting anywhere but at the
 * beginning of a text would misalign the key.
 */
#include "shared/transfer_cipher.h"

#include "shared/cipher_key.h"
#include "shared/text.h"

namespace quay {

namespace {

// Takes both cases and returns 0 to 15, so two digits always fit one byte.
int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return 0;  // anything else counts as 0 and does not stop the decoding
}

}  // namespace

TransferCipher::TransferCipher() : key_(CipherKeyText()) {}

TransferCipher::TransferCipher(std::string key) : key_(std::move(key)) {}

std::u16string TransferCipher::Encipher(const std::u16string& plain) const {
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  const std::u16string_view units = UpToZero(plain);
  std::u16string out;
  out.reserve(units.size() * 4);
  const size_t keyLength = key_.size();
  size_t i = 0;  // byte index
  // Adds 1 modulo 256, then XORs the key byte. With an empty key, `a` (bytes 61 and 00) becomes
  // `6201`.
  auto put = [&](unsigned byte) {
    unsigned c = (byte + 1) & 0xFF;
    if (keyLength != 0) c ^= static_cast<unsigned char>(key_[i % keyLength]);
    ++i;
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0xF]);
  };
  for (char16_t unit : units) {
    put(unit & 0xFF);
    put(unit >> 8);
  }
  return out;
}

std::u16string TransferCipher::Decipher(const std::u16string& cipher) const {
  std::u16string out;
  // One to three digits left over at the end form no group and are ignored.
  const size_t groups = cipher.size() / 4;
  const size_t keyLength = key_.size();
  out.reserve(groups);
  size_t i = 0;  // byte index
  // Undoes `put` in reverse order, XOR first and then minus 1. The mask turns 0 - 1 back into FF.
  auto take = [&](size_t pos) {
    unsigned d = static_cast<unsigned>(HexValue(cipher[pos]) * 16 + HexValue(cipher[pos + 1]));
    if (keyLength != 0) d ^= static_cast<unsigned char>(key_[i % keyLength]);
    ++i;
    return (d - 1) & 0xFF;
  };
  for (size_t g = 0; g < groups; ++g) {
    // The low byte must be taken first, since each call moves the key position on.
    const unsigned low = take(g * 4);
    const unsigned high = take(g * 4 + 2);
    const char16_t unit = static_cast<char16_t>(high * 256 + low);
    if (unit == 0) break;  // the plain text ends at its first zero unit
    out.push_back(unit);
  }
  return out;
}

std::u16string Encipher(const std::u16string& plain) { return TransferCipher().Encipher(plain); }

std::u16string Decipher(const std::u16string& cipher) { return TransferCipher().Decipher(cipher); }

}  // namespace quay
