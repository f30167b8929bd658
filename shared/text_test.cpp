/*
 * Checks the conversions in both directions, for sound and for broken input, and then the small
 * helpers. Counting, appending and the surrogate check are measured against the plain conversion
 * instead of fixed values.
 */
#include "shared/text.h"

#include <gtest/gtest.h>

namespace quay {
namespace {

TEST(TextTest, Utf8RoundTripsEveryPlane) {
  // The first four characters take 1, 2, 3 and 4 bytes in UTF-8; the fourth is a surrogate pair in
  // UTF-16.
  const std::u16string text = u"a\u00e9\u4e2d\U0001F600z";
  EXPECT_EQ(ToUtf8(text), "a\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80z");
  EXPECT_EQ(FromUtf8(ToUtf8(text)), text);
}

TEST(TextTest, BrokenInputBecomesReplacementCharacter) {
  EXPECT_EQ(ToUtf8(std::u16string(1, u'\xD800')), "\xef\xbf\xbd");
  // The literal is split because the hex escape would otherwise take in the b as another digit.
  EXPECT_EQ(FromUtf8("a\xff" "b"), u"a\uFFFDb");
  // Each byte that fits no sequence is replaced separately, hence two characters.
  EXPECT_EQ(FromUtf8("\xe4\xb8"), u"\uFFFD\uFFFD");  // truncated sequence
  EXPECT_EQ(FromUtf8("\xc0\xaf"), u"\uFFFD\uFFFD");  // overlong
}

// A COPY field announces its length before its bytes: the length counted without converting
// must be the converted text's, lone and paired surrogates at either end included.
TEST(TextTest, Utf8LengthIsTheConvertedLength) {
  const std::u16string cases[] = {u"",
                                  u"plain",
                                  u"a\u00e9\u4e2d\U0001F600z",
                                  std::u16string(1, u'\xD800'),
                                  std::u16string(1, u'\xDC00') + u"x",
                                  u"x" + std::u16string(1, u'\xD83D'),
                                  std::u16string(u"\xDC00\xD800", 2) + u"\U0001F600"};
  for (const std::u16string& text : cases) {
    EXPECT_EQ(Utf8Length(text), ToUtf8(text).size()) << ToUtf8(text);
    std::string appended = "pre";
    AppendUtf8(appended, text);
    EXPECT_EQ(appended, "pre" + ToUtf8(text));
    // A lone surrogate is replaced on the way out and cannot come back, so the round trip changes
    // exactly the texts that hold one.
    EXPECT_EQ(HasLoneSurrogate(text), FromUtf8(ToUtf8(text)) != text) << ToUtf8(text);
  }
}

TEST(TextTest, HelpersCutCompareAndFormat) {
  // The explicit length keeps the zero and what follows it in the string.
  EXPECT_EQ(UpToZero(std::u16string(u"ab\0cd", 5)), u"ab");
  EXPECT_TRUE(EqualsIgnoreCase(u"Data Source", u"data SOURCE"));
  EXPECT_FALSE(EqualsIgnoreCase(u"a", u"ab"));
  EXPECT_EQ(DecimalText(-42), u"-42");
}

}  // namespace
}  // namespace quay
