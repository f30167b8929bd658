#include "shared/text.h"

#include <gtest/gtest.h>

namespace quay {
namespace {

TEST(TextTest, Utf8RoundTripsEveryPlane) {
  const std::u16string text = u"a\u00e9\u4e2d\U0001F600z";
  EXPECT_EQ(ToUtf8(text), "a\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80z");
  EXPECT_EQ(FromUtf8(ToUtf8(text)), text);
}

TEST(TextTest, BrokenInputBecomesReplacementCharacter) {
  EXPECT_EQ(ToUtf8(std::u16string(1, u'\xD800')), "\xef\xbf\xbd");
  EXPECT_EQ(FromUtf8("a\xff" "b"), u"a\uFFFDb");
  EXPECT_EQ(FromUtf8("\xe4\xb8"), u"\uFFFD\uFFFD");  // truncated sequence
  EXPECT_EQ(FromUtf8("\xc0\xaf"), u"\uFFFD\uFFFD");  // overlong
}

TEST(TextTest, HelpersCutCompareAndFormat) {
  EXPECT_EQ(UpToZero(std::u16string(u"ab\0cd", 5)), u"ab");
  EXPECT_TRUE(EqualsIgnoreCase(u"Data Source", u"data SOURCE"));
  EXPECT_FALSE(EqualsIgnoreCase(u"a", u"ab"));
  EXPECT_EQ(DecimalText(-42), u"-42");
}

}  // namespace
}  // namespace quay
