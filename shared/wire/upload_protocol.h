// The site transport's words, shared by the node (client/site_upload.h) and the central site
// (hosts/harborsite/api/upload_routes.h):
//
//   GET  /transfer/schema?cookie=N      the node's schema file, as the site holds it
//   POST /transfer/upload?cookie=N      {"length":L,"sha256":"…"} -> {"id":…,"offset":0,
//                                       "chunk_bytes":C}; 413 when L is over the site's limit
//   GET  /transfer/upload/ID            {"offset":N,"length":L,"committed":false}
//   PUT  /transfer/upload/ID            one chunk at Upload-Offset (409 elsewhere), its plain
//                                       length and SHA-256 in the headers below, the body
//                                       zstd-compressed or as it is -> {"offset":N}
//   POST /transfer/upload/ID/commit     checks the whole file's length and SHA-256 and moves it
//                                       into place for the import (422 and nothing kept when
//                                       they differ)
//
// The node learns that a location is given this transport from the FTP text the site hands
// out: kSiteTransportText in place of "user:password:host:port:proxy", which a node program
// that knows only FTP refuses as a malformed FTP text. ParseChunkHeader reads a chunk's headers
// from whatever the HTTP library offers and is fuzzed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "shared/wire/sha256.h"
#include "shared/wire/transport_text.h"

namespace quay {

inline constexpr char kUploadOffsetHeader[] = "Upload-Offset";
inline constexpr char kChunkLengthHeader[] = "X-Quay-Chunk-Length";
inline constexpr char kChunkSha256Header[] = "X-Quay-Chunk-Sha256";
inline constexpr char kChunkEncodingHeader[] = "X-Quay-Chunk-Encoding";

enum class ChunkEncoding { kIdentity, kZstd };

struct ChunkHeader {
  uint64_t offset = 0;        // where the chunk's first byte goes in the file
  uint64_t length = 0;        // the chunk's plain length
  Sha256::Digest sha256{};    // of the plain bytes
  ChunkEncoding encoding = ChunkEncoding::kIdentity;
};

// Reads a header's value by name; "" when the request has none.
using HeaderLookup = std::function<std::string(const char* name)>;

// Fills `out` from the headers; false with the reason in `error` when one is missing or
// malformed, or when the plain length is 0 or over `max_chunk_bytes`.
[[nodiscard]] bool ParseChunkHeader(const HeaderLookup& header, uint64_t max_chunk_bytes,
                                    ChunkHeader* out, std::string* error);

// A decimal of at most 19 digits without sign or blanks; false for anything else.
[[nodiscard]] bool ParseDecimalText(std::string_view text, uint64_t* value);

// An upload id as the site makes them: 32 lowercase hexadecimal digits.
[[nodiscard]] bool IsUploadId(std::string_view text);

}  // namespace quay
