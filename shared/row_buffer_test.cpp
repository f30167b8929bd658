#include "shared/row_buffer.h"

#include <gtest/gtest.h>

#include <set>

#include "shared/data_file.h"

namespace quay {
namespace {

TEST(RowBufferTest, AppendsWithAndWithoutPrefixAndReadsBack) {
  RowBuffer b;
  b.Append("ab", 2, true);
  b.Append(nullptr, 3, false);
  b.AppendInt32(-7);
  EXPECT_EQ(b.length(), 4 + 2 + 3 + 4);
  EXPECT_EQ(b.cursor(), b.length());
  b.Rewind();
  EXPECT_EQ(b.ReadInt32(), 2);
  char ab[2];
  b.Read(ab, 2);
  EXPECT_EQ(std::string(ab, 2), "ab");
  const uint8_t* zeros = b.Take(3);
  EXPECT_EQ(zeros[0] | zeros[1] | zeros[2], 0);
  EXPECT_EQ(b.ReadInt32(), -7);
  EXPECT_THROW(b.ReadInt32(), DataFileError);
  EXPECT_EQ(b.cursor(), b.length());  // a failed read does not move the cursor
}

TEST(RowBufferTest, ResetKeepsTheStorageAndGrowthIsGeometric) {
  RowBuffer b;
  std::set<int32_t> capacities;
  for (int i = 0; i < 1000000; ++i) {
    b.Append("x", 1, false);
    capacities.insert(b.capacity());
  }
  // Doubling from 256 to 1 MB takes a dozen steps; growing by a constant would take thousands.
  EXPECT_LE(capacities.size(), 14u);
  const int32_t cap = b.capacity();
  b.Reset();
  EXPECT_EQ(b.length(), 0);
  EXPECT_EQ(b.capacity(), cap);
  b.Append(nullptr, 10, false);
  EXPECT_EQ(b.capacity(), cap);
}

TEST(RowBufferTest, FillReadsExactlyCountOrFails) {
  std::FILE* f = std::tmpfile();
  std::fwrite("0123456789", 1, 10, f);
  std::rewind(f);
  RowBuffer b;
  ASSERT_TRUE(b.Fill(f, 4));
  EXPECT_EQ(b.length(), 4);
  EXPECT_FALSE(b.Fill(f, 10));  // only 6 left
  std::fclose(f);
}

}  // namespace
}  // namespace quay
