// The CipherKeyText setting that all three deliverables share.
//
// Resolved once per process, in this order: the environment variable QUAY_CIPHER_KEY when set
// and not empty; else the first line of the settings file ($QUAY_CONFIG_DIR/cipher-key, or
// /etc/quay/cipher-key when QUAY_CONFIG_DIR is unset); else the built-in default.
// Thread-safe.
#pragma once

#include <string>

namespace quay {

inline constexpr char kDefaultCipherKeyText[] = "plum kites drift past an owl!!";

const std::string& CipherKeyText();

// The settings file of the key: $QUAY_CONFIG_DIR/cipher-key, or /etc/quay/cipher-key.
std::string CipherKeyFilePath();

// Resolves the setting afresh by the rules above, without caching (tests and quayctl).
std::string ResolveCipherKeyText();

}  // namespace quay
