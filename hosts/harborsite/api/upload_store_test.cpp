// UploadStore under concurrent calls: chunks of one upload sent by several threads at once are
// each taken once, in order; two transfers of one node that finish together each import a
// whole file of their own; an upload left alone is forgotten with its part file.
#include "hosts/harborsite/api/upload_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "testing/test_env.h"

namespace quay {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

Sha256::Digest DigestOf(const std::string& bytes) {
  Sha256 sha;
  sha.Update(bytes);
  return sha.Finish();
}

ChunkHeader Chunk(uint64_t offset, const std::string& plain) {
  ChunkHeader chunk;
  chunk.offset = offset;
  chunk.length = plain.size();
  chunk.sha256 = DigestOf(plain);
  return chunk;
}

std::string Pattern(char first, size_t size) {
  std::string bytes(size, first);
  for (size_t i = 0; i < size; i += 97) bytes[i] = static_cast<char>(first + i % 13);
  return bytes;
}

TEST(UploadStoreTest, ChunksSentByManyThreadsAreEachTakenOnceInOrder) {
  testing::TempDir dir;
  const fs::path destination = dir.path() / "node.dat";
  UploadStore store(UploadLimits{});
  constexpr size_t kChunk = 4096, kChunks = 64;
  const std::string file = Pattern('a', kChunk * kChunks);
  const UploadAnswer begun = store.Begin("dock", 7, destination.string(), file.size(),
                                         DigestOf(file));
  ASSERT_EQ(begun.status, 200) << begun.reason;
  std::atomic<int> taken{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&] {
      // Each sender asks where the upload stands and sends the chunk there, as a node that
      // retries does; refusals at a wrong offset are expected.
      for (;;) {
        const UploadAnswer state = store.State("dock", begun.id);
        if (state.offset >= file.size()) return;
        const std::string plain = file.substr(state.offset, kChunk);
        const UploadAnswer wrote = store.Write("dock", begun.id, Chunk(state.offset, plain), plain);
        if (wrote.status == 200) ++taken;
        else EXPECT_EQ(wrote.status, 409) << wrote.reason;
      }
    });
  }
  for (std::thread& t : senders) t.join();
  EXPECT_EQ(taken, static_cast<int>(kChunks));
  ASSERT_EQ(store.Commit("dock", begun.id).status, 200);
  std::unique_ptr<ImportHold> hold;
  ASSERT_EQ(store.TakeForImport("dock", 7, &hold).status, 200);
  EXPECT_EQ(Read(destination), file);
  EXPECT_EQ(store.size(), 0u);
}

TEST(UploadStoreTest, TwoTransfersOfOneNodeFinishingTogetherImportWholeFiles) {
  testing::TempDir dir;
  const fs::path destination = dir.path() / "node.dat";
  UploadStore store(UploadLimits{});
  const std::string files[2] = {Pattern('a', 1 << 16), Pattern('n', 1 << 16)};
  std::vector<std::thread> transfers;
  std::atomic<int> imported{0};
  for (int t = 0; t < 2; ++t) {
    transfers.emplace_back([&, t] {
      const std::string& file = files[t];
      const UploadAnswer begun =
          store.Begin("dock", 10 + t, destination.string(), file.size(), DigestOf(file));
      ASSERT_EQ(begun.status, 200);
      for (size_t at = 0; at < file.size(); at += 1000) {
        const std::string plain = file.substr(at, 1000);
        ASSERT_EQ(store.Write("dock", begun.id, Chunk(at, plain), plain).status, 200);
      }
      ASSERT_EQ(store.Commit("dock", begun.id).status, 200);
      std::unique_ptr<ImportHold> hold;
      ASSERT_EQ(store.TakeForImport("dock", 10 + t, &hold).status, 200);
      // While the lock is held the data file is this transfer's, whole.
      EXPECT_EQ(Read(destination), file);
      ++imported;
    });
  }
  for (std::thread& t : transfers) t.join();
  EXPECT_EQ(imported, 2);
}

TEST(UploadStoreTest, AnUploadLeftAloneIsForgottenWithItsPartFile) {
  testing::TempDir dir;
  UploadLimits limits;
  limits.expiry = std::chrono::seconds(60);
  UploadStore store(limits);
  UploadStore::Clock::time_point now = UploadStore::Clock::now();
  store.SetClockForTest([&now] { return now; });
  const UploadAnswer begun =
      store.Begin("dock", 1, (dir.path() / "node.dat").string(), 10, DigestOf("0123456789"));
  ASSERT_EQ(begun.status, 200);
  auto parts = [&] {
    return std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator());
  };
  EXPECT_EQ(parts(), 1);
  now += std::chrono::seconds(59);
  store.Sweep();
  EXPECT_EQ(store.State("dock", begun.id).status, 200);  // touched again
  now += std::chrono::seconds(61);
  store.Sweep();
  EXPECT_EQ(store.State("dock", begun.id).status, 404);
  EXPECT_EQ(parts(), 0);
  std::unique_ptr<ImportHold> hold;
  EXPECT_EQ(store.TakeForImport("dock", 1, &hold).status, 409);
}

}  // namespace
}  // namespace quay
