#include "shared/wire/chunk_codec.h"

#include <zstd.h>

#include <optional>
#include <stdexcept>

namespace quay {

struct ChunkCompressor::Context {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ~Context() { ZSTD_freeCCtx(cctx); }
};

ChunkCompressor::ChunkCompressor(int level) : context_(std::make_unique<Context>()) {
  if (context_->cctx == nullptr) throw std::runtime_error("cannot start zstd compression");
  ZSTD_CCtx_setParameter(context_->cctx, ZSTD_c_compressionLevel, level);
  // A chunk is at most a few MiB: a window beyond the decompressor's bound would only make
  // the site refuse the chunk.
  ZSTD_CCtx_setParameter(context_->cctx, ZSTD_c_windowLog, 20);
  ZSTD_CCtx_setParameter(context_->cctx, ZSTD_c_checksumFlag, 0);
}

ChunkCompressor::~ChunkCompressor() = default;

bool ChunkCompressor::Compress(std::string_view plain, std::string* out) {
  out->resize(ZSTD_compressBound(plain.size()));
  const size_t size =
      ZSTD_compress2(context_->cctx, out->data(), out->size(), plain.data(), plain.size());
  if (ZSTD_isError(size)) {
    out->clear();
    return false;
  }
  out->resize(size);
  return true;
}

struct ChunkDecompressor::Context {
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  ~Context() { ZSTD_freeDCtx(dctx); }
};

ChunkDecompressor::ChunkDecompressor() : context_(std::make_unique<Context>()) {
  if (context_->dctx == nullptr) throw std::runtime_error("cannot start zstd decompression");
  ZSTD_DCtx_setParameter(context_->dctx, ZSTD_d_windowLogMax, kMaxWindowLog);
}

ChunkDecompressor::~ChunkDecompressor() = default;

ChunkDecompressor::Result ChunkDecompressor::Decompress(std::string_view compressed,
                                                        size_t plain_length, std::string* out,
                                                        std::string* error) {
  ZSTD_DCtx* dctx = context_->dctx;
  ZSTD_DCtx_reset(dctx, ZSTD_reset_session_only);
  if (compressed.empty()) {
    *error = "the chunk is empty";
    out->clear();
    return Result::kDamaged;
  }
  // One byte more than announced: output that reaches it proves the chunk larger.
  out->resize(plain_length + 1);
  ZSTD_inBuffer in{compressed.data(), compressed.size(), 0};
  ZSTD_outBuffer target{out->data(), out->size(), 0};
  size_t pending = 1;  // nonzero: inside a frame
  // One call of zstd; a result when the chunk is refused.
  auto step = [&]() -> std::optional<Result> {
    pending = ZSTD_decompressStream(dctx, &target, &in);
    if (ZSTD_isError(pending)) {
      *error = ZSTD_getErrorName(pending);
      return Result::kDamaged;
    }
    if (target.pos > plain_length) return Result::kTooLarge;
    return std::nullopt;
  };
  while (in.pos < in.size) {
    std::optional<Result> refused = step();
    if (!refused && pending != 0 && in.pos == in.size) {
      // The input is used up but the frame is not: zstd may still hold output to flush.
      const size_t before = target.pos;
      refused = step();
      if (!refused && target.pos == before) break;
    }
    if (refused) {
      out->clear();
      return *refused;
    }
  }
  if (pending != 0) {
    *error = "the chunk ends inside a zstd frame";
    out->clear();
    return Result::kDamaged;
  }
  if (target.pos < plain_length) {
    out->clear();
    return Result::kTooShort;
  }
  out->resize(target.pos);
  return Result::kOk;
}

}  // namespace quay
