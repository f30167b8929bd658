// TransferCipher: the reversible hex cipher of server file values and of the four texts that
// pass through the central site's pages. Keyed by the CipherKeyText setting (cipher_key.h).
// Stateless apart from its key; thread-safe for concurrent use.
#pragma once

#include <string>

namespace quay {

class TransferCipher {
 public:
  // Uses the configured key (CipherKeyText()).
  TransferCipher();
  explicit TransferCipher(std::string key);

  // 4 lower-case hex digits per UTF-16 unit (up to the first zero unit). Never fails.
  std::u16string Encipher(const std::u16string& plain) const;
  // Inverse of Encipher; odd input gives what the algorithm gives, never an error.
  std::u16string Decipher(const std::u16string& cipher) const;

 private:
  std::string key_;
};

// Shorthands with the configured key.
std::u16string Encipher(const std::u16string& plain);
std::u16string Decipher(const std::u16string& cipher);

}  // namespace quay
