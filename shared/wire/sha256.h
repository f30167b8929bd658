// Sha256: the SHA-256 digest of bytes given in pieces, for the site transport's checks (each
// chunk, and the whole data file). OpenSSL computes it; the object owns its digest context.
// One thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quay {

class Sha256 {
 public:
  using Digest = std::array<uint8_t, 32>;

  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void Update(const void* data, size_t size);
  void Update(std::string_view bytes) { Update(bytes.data(), bytes.size()); }
  // The digest of everything given so far; the object starts again afterwards.
  Digest Finish();

  // The digest of `bytes` as 64 lowercase hexadecimal digits.
  static std::string Hex(std::string_view bytes);
  static std::string ToHex(const Digest& digest);
  // A digest from 64 hexadecimal digits (either case); false for anything else.
  [[nodiscard]] static bool FromHex(std::string_view text, Digest* digest);

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace quay
