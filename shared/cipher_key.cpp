/*
 * Looks for the key's text in the environment, then in a one-line settings file, then takes a
 * built-in constant; CipherKeyText keeps the first result for the life of the process.
 */
#include "shared/cipher_key.h"

#include <cstdlib>
#include <fstream>

namespace quay {

std::string CipherKeyFilePath() {
  if (const char* dir = std::getenv("QUAY_CONFIG_DIR"); dir != nullptr && *dir != '\0') {
    return std::string(dir) + "/cipher-key";
  }
  return "/etc/quay/cipher-key";
}

std::string ResolveCipherKeyText() {
  if (const char* env = std::getenv("QUAY_CIPHER_KEY"); env != nullptr && *env != '\0') {
    return env;
  }
  std::ifstream in(CipherKeyFilePath());
  std::string line;
  // A file that cannot be opened, an empty file and a blank first line fall through to the default
  // alike.
  if (in && std::getline(in, line)) {
    // Editors leave a CR before the line feed; the key itself is printable ASCII.
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (!line.empty()) return line;
  }
  return kDefaultCipherKeyText;
}

const std::string& CipherKeyText() {
  static const std::string key = ResolveCipherKeyText();
  return key;
}

}  // namespace quay
