// The site transport's wire: digests, zstd chunks within their announced size, chunk headers.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "shared/wire/chunk_codec.h"
#include "shared/wire/sha256.h"
#include "shared/wire/upload_protocol.h"

namespace quay {
namespace {

TEST(Sha256Test, KnownDigestsInPiecesAndWhole) {
  EXPECT_EQ(Sha256::Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256::Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 pieces;
  pieces.Update("a");
  pieces.Update("bc");
  EXPECT_EQ(Sha256::ToHex(pieces.Finish()), Sha256::Hex("abc"));
  // Finish starts over.
  EXPECT_EQ(Sha256::ToHex(pieces.Finish()), Sha256::Hex(""));

  Sha256::Digest digest{};
  EXPECT_TRUE(Sha256::FromHex(Sha256::Hex("abc"), &digest));
  EXPECT_EQ(Sha256::ToHex(digest), Sha256::Hex("abc"));
  std::string upper = Sha256::Hex("abc");
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(Sha256::FromHex(upper, &digest));
  EXPECT_FALSE(Sha256::FromHex(Sha256::Hex("abc").substr(1), &digest));
  EXPECT_FALSE(Sha256::FromHex(std::string(63, '0') + "g", &digest));
}

std::string DataFileLike(size_t size) {
  // Fixed-width UTF-16 texts padded with blanks, as a data file's "char" fields are.
  std::mt19937 random(7);
  std::string bytes;
  while (bytes.size() < size) {
    for (int i = 0; i < 12; ++i) {
      bytes += static_cast<char>('a' + random() % 26);
      bytes += '\0';
    }
    for (int i = 0; i < 20; ++i) bytes += std::string(" \0", 2);
  }
  bytes.resize(size);
  return bytes;
}

TEST(ChunkCodecTest, RoundTripShrinksDataFileText) {
  const std::string plain = DataFileLike(1 << 20);
  ChunkCompressor compressor;
  std::string compressed;
  ASSERT_TRUE(compressor.Compress(plain, &compressed));
  EXPECT_LT(compressed.size(), plain.size() / 4);
  ChunkDecompressor decompressor;
  std::string out, error;
  ASSERT_EQ(decompressor.Decompress(compressed, plain.size(), &out, &error),
            ChunkDecompressor::Result::kOk)
      << error;
  EXPECT_EQ(out, plain);
  // The same context again.
  ASSERT_EQ(decompressor.Decompress(compressed, plain.size(), &out, &error),
            ChunkDecompressor::Result::kOk);
  EXPECT_EQ(out, plain);
}

TEST(ChunkCodecTest, RefusesWhatDiffersFromTheAnnouncedLength) {
  ChunkCompressor compressor;
  ChunkDecompressor decompressor;
  std::string bomb, out, error;
  // 64 MiB of zeros compress to a few KiB: announced as 1 MiB, it is refused before it grows.
  ASSERT_TRUE(compressor.Compress(std::string(64 << 20, '\0'), &bomb));
  EXPECT_LT(bomb.size(), 64u << 10);
  EXPECT_EQ(decompressor.Decompress(bomb, 1 << 20, &out, &error),
            ChunkDecompressor::Result::kTooLarge);
  EXPECT_TRUE(out.empty());

  std::string small;
  ASSERT_TRUE(compressor.Compress("hello", &small));
  EXPECT_EQ(decompressor.Decompress(small, 6, &out, &error), ChunkDecompressor::Result::kTooShort);
  EXPECT_EQ(decompressor.Decompress(small, 4, &out, &error), ChunkDecompressor::Result::kTooLarge);
  EXPECT_EQ(decompressor.Decompress(small.substr(0, small.size() - 2), 5, &out, &error),
            ChunkDecompressor::Result::kDamaged);
  EXPECT_EQ(decompressor.Decompress("not zstd at all", 5, &out, &error),
            ChunkDecompressor::Result::kDamaged);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(decompressor.Decompress("", 5, &out, &error), ChunkDecompressor::Result::kDamaged);
  // Still usable after refusals.
  ASSERT_EQ(decompressor.Decompress(small, 5, &out, &error), ChunkDecompressor::Result::kOk);
  EXPECT_EQ(out, "hello");
}

TEST(UploadProtocolTest, ChunkHeaders) {
  const std::string sha = Sha256::Hex("x");
  struct Case {
    std::map<std::string, std::string> headers;
    bool ok;
    const char* error_part;
  };
  auto with = [&](std::map<std::string, std::string> changes) {
    std::map<std::string, std::string> h = {{kUploadOffsetHeader, "1048576"},
                                            {kChunkLengthHeader, "100"},
                                            {kChunkSha256Header, sha},
                                            {kChunkEncodingHeader, "zstd"}};
    for (auto& [k, v] : changes) h[k] = v;
    return h;
  };
  const Case cases[] = {
      {with({}), true, ""},
      {with({{kChunkEncodingHeader, ""}}), true, ""},
      {with({{kUploadOffsetHeader, ""}}), false, "offset"},
      {with({{kUploadOffsetHeader, "-1"}}), false, "offset"},
      {with({{kUploadOffsetHeader, "99999999999999999999"}}), false, "offset"},
      {with({{kUploadOffsetHeader, " 1"}}), false, "offset"},
      {with({{kChunkLengthHeader, "0"}}), false, "plain length"},
      {with({{kChunkLengthHeader, "1001"}}), false, "at most 1000"},
      {with({{kChunkSha256Header, "abc"}}), false, "SHA-256"},
      {with({{kChunkEncodingHeader, "gzip"}}), false, "unknown chunk encoding gzip"},
  };
  for (const Case& c : cases) {
    ChunkHeader header;
    std::string error;
    const bool ok = ParseChunkHeader(
        [&](const char* name) {
          auto it = c.headers.find(name);
          return it == c.headers.end() ? std::string() : it->second;
        },
        1000, &header, &error);
    EXPECT_EQ(ok, c.ok) << error;
    if (!c.ok) {
      EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
    } else {
      EXPECT_EQ(header.offset, 1048576u);
      EXPECT_EQ(header.length, 100u);
      EXPECT_EQ(Sha256::ToHex(header.sha256), sha);
    }
  }
  EXPECT_TRUE(IsUploadId("0123456789abcdef0123456789abcdef"));
  EXPECT_FALSE(IsUploadId("0123456789ABCDEF0123456789abcdef"));
  EXPECT_FALSE(IsUploadId("../../etc/passwd"));
}

}  // namespace
}  // namespace quay
