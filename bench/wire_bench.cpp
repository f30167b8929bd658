// The site transport's own costs on a data file: zstd compression of its 1 MiB chunks and the
// SHA-256 of chunks and file, in MB of data file per second on one core, and the compressed
// size as a share of the file. A transfer must not wait for them: the goal is at least
// 150 MB/s of data file per core for the compression.
//
//   wire_bench DATA_FILE
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "shared/wire/chunk_codec.h"
#include "shared/wire/sha256.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: wire_bench DATA_FILE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  const std::string file = buffer.str();
  if (file.empty()) {
    std::fprintf(stderr, "wire_bench: %s is empty or unreadable\n", argv[1]);
    return 1;
  }
  constexpr size_t kChunk = 1 << 20;
  quay::ChunkCompressor compressor;
  std::string out;
  size_t compressed = 0;
  auto start = std::chrono::steady_clock::now();
  for (size_t at = 0; at < file.size(); at += kChunk) {
    if (!compressor.Compress(std::string_view(file).substr(at, kChunk), &out)) return 1;
    compressed += out.size();
  }
  const double zstd_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  start = std::chrono::steady_clock::now();
  quay::Sha256 whole;
  for (size_t at = 0; at < file.size(); at += kChunk) {
    const std::string_view chunk = std::string_view(file).substr(at, kChunk);
    whole.Update(chunk);
    static_cast<void>(quay::Sha256::Hex(chunk));
  }
  static_cast<void>(whole.Finish());
  const double sha_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double mb = static_cast<double>(file.size()) / 1e6;
  std::printf("data file %.1f MB: zstd %.0f MB/s per core, compressed to %.3f of the file; "
              "SHA-256 (chunks and file) %.0f MB/s\n",
              mb, mb / zstd_s, static_cast<double>(compressed) / static_cast<double>(file.size()),
              mb / sha_s);
  return 0;
}
