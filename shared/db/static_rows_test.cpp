#include "shared/db/static_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/db/record_filter.h"

namespace quay {
namespace {

// Rows of (id, v), both int; lookups seek v. A lookup builds its index once, so every check
// after the first exercises how a change keeps that index current.
class StaticRowsTest : public ::testing::Test {
 protected:
  StaticRowsTest() : columns_(Columns()), rows_(columns_) {
    for (const auto& [id, v] : {std::pair{1, 10}, {2, 20}, {3, 10}}) rows_.Add(Row(id, v));
  }

  static std::vector<ColumnInfo> Columns() {
    std::vector<ColumnInfo> columns(2);
    columns[0].name = u"id";
    columns[1].name = u"v";
    for (ColumnInfo& c : columns) c.type = Value::Type::Int;
    return columns;
  }

  static std::vector<Value> Row(int32_t id, int32_t v) { return {Value::Int(id), Value::Int(v)}; }

  // The numbers of the rows whose v is `v`, in view order.
  std::vector<uint32_t> Find(int32_t v) {
    std::string key;
    EXPECT_TRUE(AppendValueKey(columns_[1], Value::Int(v), key));
    std::vector<StaticRows::KeyPart> parts{{1, false, key}};
    rows_.ShowMatches(parts, true);
    std::vector<uint32_t> found;
    for (rows_.MoveFirst(); !rows_.AtEnd(); rows_.MoveNext()) found.push_back(rows_.Current());
    return found;
  }

  const std::vector<ColumnInfo> columns_;
  StaticRows rows_;
};

TEST_F(StaticRowsTest, EveryChangeKeepsAnExistingIndexCurrent) {
  using Found = std::vector<uint32_t>;
  EXPECT_EQ(Find(10), (Found{0, 2}));

  EXPECT_EQ(rows_.Add(Row(4, 10)), 3u);
  EXPECT_EQ(Find(10), (Found{0, 2, 3}));

  const std::vector<Value> before = rows_.Replace(0, Row(1, 20));
  EXPECT_EQ(before, Row(1, 10));
  EXPECT_EQ(Find(10), (Found{2, 3}));
  EXPECT_EQ(Find(20), (Found{0, 1}));

  std::vector<Value> stored{Value::Int(30)};
  rows_.Store(2, stored, {1});
  EXPECT_EQ(Find(10), (Found{3}));
  EXPECT_EQ(Find(30), (Found{2}));

  rows_.RemoveLast();
  EXPECT_EQ(Find(10), (Found{}));
  rows_.ShowAll();
  EXPECT_EQ(rows_.VisibleCount(), 3u);
}

TEST_F(StaticRowsTest, AnAnswerOfAnotherShapeOrForAnUnheldRowIsIgnored) {
  std::vector<Value> two{Value::Int(7), Value::Int(8)};
  rows_.Store(0, two, {1});
  std::vector<Value> one{Value::Int(7)};
  rows_.Store(9, one, {1});
  EXPECT_EQ(rows_.Row(0), Row(1, 10));
  EXPECT_EQ(Find(7), (std::vector<uint32_t>{}));
}

TEST_F(StaticRowsTest, OnlyTheAnswerToARowsLastStatementCounts) {
  rows_.Sent(0);
  rows_.Sent(0);
  EXPECT_FALSE(rows_.Answered(0));
  EXPECT_TRUE(rows_.Answered(0));
  EXPECT_TRUE(rows_.Answered(1));  // nothing was counted for it
}

}  // namespace
}  // namespace quay
