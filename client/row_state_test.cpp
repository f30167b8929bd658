// The node's row state on real SQLite files: what a sync leaves pending survives the process
// and moves on only when committed, a damaged file is set aside and said, and a re-sync
// request outlives a pending file sent again without it.
#include "client/row_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "testing/test_env.h"

namespace quay {
namespace {

namespace fs = std::filesystem;

class RowStateTest : public ::testing::Test {
 protected:
  std::unique_ptr<RowState> Open(std::string* notice = nullptr) {
    std::string ignored;
    return RowState::Open(path_, notice ? notice : &ignored);
  }

  quay::testing::TempDir dir_;
  std::string path_ = (dir_.path() / "work" / "Dock.rows").string();
};

TEST_F(RowStateTest, DigestsMoveOnOnlyWhenTheFileIsStored) {
  std::string notice;
  auto state = Open(&notice);
  EXPECT_NE(notice.find("every row is sent"), std::string::npos) << notice;
  state->Begin();
  const int64_t table = state->Table(0, u"sales");
  EXPECT_FALSE(state->Unchanged(table, "k1", 11));
  state->Remember(table, "k1", 11);
  state->Remember(table, "k2", 22);
  state->Finish("first.dat");
  // A new process (the sync killed after the upload) finds the file pending and nothing
  // stored yet.
  state = Open(&notice);
  EXPECT_EQ(notice, "");
  EXPECT_EQ(state->PendingFile(), "first.dat");
  EXPECT_FALSE(state->Unchanged(table, "k1", 11));
  EXPECT_EQ(state->CommitPending(), "first.dat");
  EXPECT_EQ(state->PendingFile(), std::nullopt);
  EXPECT_TRUE(state->Unchanged(table, "k1", 11));
  EXPECT_FALSE(state->Unchanged(table, "k1", 12));
  EXPECT_EQ(state->StoredRows(), 2);

  // An extraction that fails leaves nothing pending and the stored digests as they were.
  state->Begin();
  state->Remember(table, "k1", 99);
  state->RememberDeleted(table, "k2");
  state->Abandon();
  EXPECT_EQ(state->PendingFile(), std::nullopt);
  EXPECT_TRUE(state->Unchanged(table, "k1", 11));

  // A stored file's deletes and a re-sync's reset.
  state->Begin();
  state->RememberDeleted(table, "k2");
  state->Finish("second.dat");
  static_cast<void>(state->CommitPending());
  EXPECT_EQ(state->StoredRows(), 1);
  state->Begin();
  state->ResetTable(table);
  state->Remember(table, "k3", 33);
  state->Finish("third.dat");
  static_cast<void>(state->CommitPending());
  EXPECT_EQ(state->StoredRows(), 1);
  EXPECT_TRUE(state->Unchanged(table, "k3", 33));
  EXPECT_FALSE(state->Unchanged(table, "k1", 11));
}

// A table's digests read into memory and the same table looked up in the file row by row
// answer alike: stored and unchanged, stored and changed, never stored, and keys that differ
// only in length or in their last byte.
TEST_F(RowStateTest, TheMemoryAndTheFileAnswerAlike) {
  auto state = Open();
  state->Begin();
  const int64_t table = state->Table(0, u"sales");
  const int64_t other = state->Table(1, u"stock");
  for (int i = 0; i < 5000; ++i) state->Remember(table, "key" + std::to_string(i), i);
  state->Remember(table, std::string("k\0", 2), 7);
  state->Remember(other, "key1", 1000);
  state->Finish("first.dat");
  static_cast<void>(state->CommitPending());
  for (const size_t limit : {size_t{1} << 30, size_t{10}}) {
    SCOPED_TRACE(limit);
    state->LimitMemoForTesting(limit);
    state->Begin();
    for (int i = 0; i < 5000; i += 7) {
      EXPECT_TRUE(state->Unchanged(table, "key" + std::to_string(i), i));
      EXPECT_FALSE(state->Unchanged(table, "key" + std::to_string(i), i + 1));
    }
    EXPECT_FALSE(state->Unchanged(table, "key5000", 5000));
    EXPECT_TRUE(state->Unchanged(table, std::string("k\0", 2), 7));
    EXPECT_FALSE(state->Unchanged(table, "k", 7));
    EXPECT_FALSE(state->Unchanged(table, std::string("k\1", 2), 7));
    // Each table its own digests, looked up in turn.
    EXPECT_TRUE(state->Unchanged(other, "key1", 1000));
    EXPECT_FALSE(state->Unchanged(other, "key2", 2));
    EXPECT_TRUE(state->Unchanged(table, "key1", 1));
    state->Abandon();
  }
}

TEST_F(RowStateTest, ADamagedFileIsSetAsideAndSaid) {
  fs::create_directories(fs::path(path_).parent_path());
  quay::testing::WriteFile(path_, std::string(4096, 'x'));
  std::string notice;
  auto state = Open(&notice);
  EXPECT_NE(notice.find("was damaged"), std::string::npos) << notice;
  EXPECT_NE(notice.find("every row is sent again"), std::string::npos) << notice;
  EXPECT_TRUE(fs::exists(path_ + ".damaged"));
  EXPECT_EQ(state->StoredRows(), 0);
}

TEST_F(RowStateTest, AResyncOutlivesAPendingFileSentWithoutIt) {
  auto state = Open();
  state->Begin();
  state->Finish("old.dat");  // pending from before the request
  state->AskResync(u"sales");
  state->AskResync(u"stock");
  state->AskResync(u"sales");
  EXPECT_EQ(state->AskedResync(), u"sales,stock");
  static_cast<void>(state->CommitPending());  // the old file stored: the request stays
  EXPECT_EQ(state->AskedResync(), u"sales,stock");
  state->Begin();
  state->Finish("new.dat", *state->AskedResync());
  state->AskResync(u"*");  // asked again meanwhile: stays after this file
  static_cast<void>(state->CommitPending());
  EXPECT_EQ(state->AskedResync(), u"*");
  state->Begin();
  state->Finish("all.dat", u"*");
  static_cast<void>(state->CommitPending());
  EXPECT_EQ(state->AskedResync(), std::nullopt);
}

TEST(RowStatePathTest, EveryLocationHasAFileOfItsOwn) {
  const struct {
    const char* location;
    const char* file;
  } cases[] = {
      {"Dock", "./ferrylink/Dock.rows"},
      {"shop-1.north", "./ferrylink/shop-1.north.rows"},
      {"shop a", "./ferrylink/shop_20a.rows"},
      {"shop_a", "./ferrylink/shop_5Fa.rows"},
      {"../up", "./ferrylink/.._2Fup.rows"},
      {"Kai\xC3\xA4", "./ferrylink/Kai_C3_A4.rows"},
  };
  for (const auto& c : cases) EXPECT_EQ(RowStatePath(c.location), c.file) << c.location;
}

}  // namespace
}  // namespace quay
