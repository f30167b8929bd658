// Input: a site transport chunk request as the site reads it: "Name: value" header lines, an
// empty line, then the body. The header parser must never crash and must hold its bounds; a
// zstd body must decompress to exactly the announced length or be refused, never to more.
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "shared/wire/chunk_codec.h"
#include "shared/wire/upload_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr uint64_t kMaxChunk = 1 << 20;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t end = input.find("\n\n");
  const std::string_view head = input.substr(0, end);
  const std::string_view body = end == std::string_view::npos ? "" : input.substr(end + 2);
  std::map<std::string, std::string> headers;
  size_t at = 0;
  while (at < head.size()) {
    const size_t eol = head.find('\n', at);
    const std::string_view line = head.substr(at, eol == std::string_view::npos ? eol : eol - at);
    const size_t colon = line.find(": ");
    if (colon != std::string_view::npos) {
      headers.emplace(std::string(line.substr(0, colon)), std::string(line.substr(colon + 2)));
    }
    if (eol == std::string_view::npos) break;
    at = eol + 1;
  }
  quay::ChunkHeader chunk;
  std::string error;
  const bool ok = quay::ParseChunkHeader(
      [&headers](const char* name) {
        const auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
      },
      kMaxChunk, &chunk, &error);
  if (!ok) {
    if (error.empty()) std::abort();
    return 0;
  }
  if (chunk.length == 0 || chunk.length > kMaxChunk) std::abort();
  if (chunk.encoding == quay::ChunkEncoding::kZstd) {
    static quay::ChunkDecompressor decompressor;
    std::string plain;
    if (decompressor.Decompress(body, chunk.length, &plain, &error) ==
            quay::ChunkDecompressor::Result::kOk &&
        plain.size() != chunk.length) {
      std::abort();
    }
  }
  return 0;
}
