// Values: a large text or byte string is held once however often the value is copied, yet
// behaves as a value: equal by content, changed in place only by its own owner.
#include <gtest/gtest.h>

#include <string>

#include "shared/db/value.h"
#include "shared/text.h"

namespace quay {
namespace {

TEST(ValueTest, LargeTextsAndBytesAreSharedByCopiesAndCompareByContent) {
  const std::u16string big(100000, u'x');
  const Value a = Value::Text(big);
  const Value b = a;  // NOLINT(performance-unnecessary-copy-initialization): the copy is the point
  EXPECT_EQ(&a.AsText(), &b.AsText());  // one buffer
  EXPECT_EQ(a, Value::Text(big));       // another buffer, the same content
  EXPECT_NE(a, Value::Text(big + u"y"));
  EXPECT_NE(a, Value::Text(u"x"));

  const Value small = Value::Text(u"abc");
  const Value smallCopy = small;  // NOLINT(performance-unnecessary-copy-initialization)
  EXPECT_NE(&small.AsText(), &smallCopy.AsText());
  EXPECT_EQ(small, smallCopy);

  Value bytes = Value::Blob(Value::Bytes(50000, 7));
  const Value before = bytes;
  bytes.MutableBytes().push_back(8);  // its own copy changes, the shared one does not
  EXPECT_EQ(bytes.AsBytes().size(), 50001u);
  EXPECT_EQ(before.AsBytes().size(), 50000u);
  EXPECT_NE(bytes, before);
  EXPECT_EQ(before, Value::Blob(Value::Bytes(50000, 7)));
}

// Catalog and bookkeeping rows come back as whatever kind the engine or driver chose.
TEST(ValueTest, LenientReadsTakeEveryKindAnEngineGivesForOneColumn) {
  struct Case {
    Value value;
    std::optional<int64_t> number;
    std::u16string text;
  };
  const Case cases[] = {
      {Value::Int(42), 42, u"42"},
      {Value::Int64(3'000'000'000LL), 3'000'000'000LL, u"3000000000"},
      {Value::Double(2.6), 3, u"2.6"},
      {Value::Text(u"17"), 17, u"17"},
      {Value::Text(u"-5"), -5, u"-5"},
      {Value::Text(u"17 rows"), std::nullopt, u"17 rows"},
      {Value::Text(u""), std::nullopt, u""},
      {Value(), std::nullopt, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.value.ToText()));
    EXPECT_EQ(LenientInt64(c.value), c.number);
    EXPECT_EQ(LenientText(c.value), c.text);
  }
}

}  // namespace
}  // namespace quay
