// ChunkCompressor and ChunkDecompressor: the site transport's compression of one upload chunk
// (zstd, one frame a chunk, so that any chunk can be sent again on its own).
//
// The decompressor is the site's defence against a "zip bomb": the sender announces a chunk's
// plain length (at most the site's chunk limit), the output is never allowed to grow past it,
// and the window a frame may ask for is bounded, so a small body can cost the site no more
// memory than the chunk limit and the window. Each object owns its zstd context and is used by
// one thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace quay {

class ChunkCompressor {
 public:
  // Level 1 keeps the compression far faster than a network link; a data file's fixed-width
  // UTF-16 texts shrink several times even so.
  explicit ChunkCompressor(int level = 1);
  ~ChunkCompressor();
  ChunkCompressor(const ChunkCompressor&) = delete;
  ChunkCompressor& operator=(const ChunkCompressor&) = delete;

  // Compresses `plain` into `out` (replaced). False only when zstd fails.
  [[nodiscard]] bool Compress(std::string_view plain, std::string* out);

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

class ChunkDecompressor {
 public:
  // The largest window a frame may ask for: 2^kMaxWindowLog bytes (8 MiB).
  static constexpr int kMaxWindowLog = 23;

  ChunkDecompressor();
  ~ChunkDecompressor();
  ChunkDecompressor(const ChunkDecompressor&) = delete;
  ChunkDecompressor& operator=(const ChunkDecompressor&) = delete;

  enum class Result { kOk, kDamaged, kTooLarge, kTooShort };

  // Decompresses `compressed` into `out` (replaced), which must come to exactly
  // `plain_length` bytes: kTooLarge as soon as it would grow past it (nothing more is
  // produced), kTooShort when the frames end before it, kDamaged (with zstd's reason in
  // `error`) for anything that is no complete zstd frame.
  Result Decompress(std::string_view compressed, size_t plain_length, std::string* out,
                    std::string* error);

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace quay
