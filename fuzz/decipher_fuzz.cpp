// Input: UTF-16LE units deciphered as a cipher text, and enciphered and deciphered back.
#include <cstdlib>

#include "fuzz/fuzz_input.h"
#include "shared/text.h"
#include "shared/transfer_cipher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const quay::TransferCipher cipher;
  const std::u16string units = quay::fuzz::Units(data, size);
  const std::u16string plain = cipher.Decipher(units);
  if (plain.size() > units.size() / 4) std::abort();

  const std::u16string_view text = quay::UpToZero(units);
  const std::u16string enciphered = cipher.Encipher(units);
  if (enciphered.size() != text.size() * 4) std::abort();
  if (cipher.Decipher(enciphered) != text) std::abort();
  return 0;
}
