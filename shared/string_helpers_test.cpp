/*
 * Fixes the helpers' behaviour by example: what trimming removes, how far a number is read, how a
 * system message is framed and how line breaks become visible. Apart from errno, which one test
 * sets for itself, the tests share no state.
 */
#include "shared/string_helpers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "shared/text.h"

namespace quay {
namespace {

TEST(TrimSpaces, RemovesOnlySpacesAtBothEnds) {
  EXPECT_EQ(TrimSpaces(u"  a b  "), u"a b");
  EXPECT_EQ(TrimSpaces(u"\ta\t"), u"\ta\t");
  EXPECT_EQ(TrimSpaces(u" \r\n "), u"\r\n");
  EXPECT_EQ(TrimSpaces(u"    "), u"");
  EXPECT_EQ(TrimSpaces(u""), u"");
  EXPECT_EQ(TrimSpaces(u"\u3000a\u3000"), u"\u3000a\u3000");
}

// Leading blanks are skipped, then a sign and digits are read up to the first other character, so
// `1 2` gives 1. A text with no digits there gives 0.
TEST(ParseDecimal, Table) {
  // The lowest value is written as -2147483647 - 1 because 2147483648 does not fit an int before
  // the minus is applied.
  struct {
    std::u16string text;
    int32_t expected;
  } cases[] = {
      {u"12", 12},          {u" -7x", -7},       {u"x7", 0},          {u"", 0},
      {u"+21", 21},         {u"\t\r\n 8", 8},    {u"-", 0},           {u"1 2", 1},
      {u"007", 7},          {u"2147483647", 2147483647},
      {u"-2147483648", -2147483647 - 1},
      {u"99999999999999999999", 2147483647},  // saturates rather than overflowing
      {u"-99999999999999999999", -2147483647 - 1},
      {u"\uFF11", 0},  // only ASCII digits count
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseDecimal(c.text), c.expected) << ToUtf8(c.text);
  }
}

TEST(SystemErrorText, FramesTheSystemMessage) {
  // The call without an argument words the current errno, so it is set just before.
  errno = ENOENT;
  EXPECT_EQ(SystemErrorText(), u"error:" + FromUtf8(std::strerror(ENOENT)) + u"\n");
  EXPECT_EQ(SystemErrorText(EACCES), u"error:" + FromUtf8(std::strerror(EACCES)) + u"\n");
  EXPECT_EQ(SystemErrorText(0), u"error:\n");
}

TEST(ShowLineBreaks, PutsATextOnOneLine) {
  EXPECT_EQ(ShowLineBreaks("error:a\r\nerror:b\n"), "error:a\\r\\nerror:b\\n");
  EXPECT_EQ(ShowLineBreaks(""), "");
  EXPECT_EQ(ShowLineBreaks("plain \\n"), "plain \\n");  // a shown break stays as it is
}

}  // namespace
}  // namespace quay
