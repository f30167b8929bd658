// Digest64: the 64-bit digest (MurmurHash64A) a node that sends changed rows only keeps per
// row. Any thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace quay {

// A 64-bit digest of `bytes` (MurmurHash64A): a row's digest, and the identity of a row of
// a table without key fields. It tells a changed row from the one stored, where no one
// chooses the bytes to collide; a cryptographic digest per row cost a tenth of a sync that
// sends nothing.
inline int64_t Digest64(std::string_view bytes) {
  constexpr uint64_t kMultiplier = 0xc6a4a7935bd1e995ULL;
  constexpr int kShift = 47;
  uint64_t hash = 0x51afd7ed558ccd25ULL ^ (bytes.size() * kMultiplier);
  size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) {
    uint64_t k = 0;
    std::memcpy(&k, bytes.data() + at, 8);
    k *= kMultiplier;
    k ^= k >> kShift;
    k *= kMultiplier;
    hash ^= k;
    hash *= kMultiplier;
  }
  if (at < bytes.size()) {
    uint64_t tail = 0;
    std::memcpy(&tail, bytes.data() + at, bytes.size() - at);
    hash ^= tail;
    hash *= kMultiplier;
  }
  hash ^= hash >> kShift;
  hash *= kMultiplier;
  hash ^= hash >> kShift;
  return static_cast<int64_t>(hash);
}

}  // namespace quay
