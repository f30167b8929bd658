#include "shared/wire/upload_protocol.h"

namespace quay {

bool ParseDecimalText(std::string_view text, uint64_t* value) {
  if (text.empty() || text.size() > 19) return false;
  uint64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + static_cast<uint64_t>(c - '0');
  }
  *value = result;
  return true;
}

bool IsUploadId(std::string_view text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool ParseChunkHeader(const HeaderLookup& header, uint64_t max_chunk_bytes, ChunkHeader* out,
                      std::string* error) {
  if (!ParseDecimalText(header(kUploadOffsetHeader), &out->offset)) {
    *error = std::string("the chunk needs its offset as a decimal in ") + kUploadOffsetHeader;
    return false;
  }
  if (!ParseDecimalText(header(kChunkLengthHeader), &out->length) || out->length == 0) {
    *error = std::string("the chunk needs its plain length as a decimal in ") + kChunkLengthHeader;
    return false;
  }
  if (out->length > max_chunk_bytes) {
    *error = "a chunk may hold at most " + std::to_string(max_chunk_bytes) + " bytes";
    return false;
  }
  if (!Sha256::FromHex(header(kChunkSha256Header), &out->sha256)) {
    *error = std::string("the chunk needs its SHA-256 as 64 hexadecimal digits in ") +
             kChunkSha256Header;
    return false;
  }
  const std::string encoding = header(kChunkEncodingHeader);
  if (encoding.empty() || encoding == "identity") {
    out->encoding = ChunkEncoding::kIdentity;
  } else if (encoding == "zstd") {
    out->encoding = ChunkEncoding::kZstd;
  } else {
    *error = "unknown chunk encoding " + encoding.substr(0, 32) + " (zstd or identity)";
    return false;
  }
  return true;
}

}  // namespace quay
