/*
 * Pins down how the tokenizer cuts, splits and trims, mostly through a table in which each row is
 * one text with its settings and expected tokens. One parameterised test runs every row through
 * the public members. Separate tests cover reuse of one object, the default settings and a very
 * long token.
 */
#include "shared/line_tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quay {
namespace {

using Tokens = std::vector<std::u16string>;

struct Case {
  // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
  // and underscores.
  const char* name;
  std::u16string text;
  std::u16string separators;
  // The sum of the Flags values: 12 is TrimText with TrimTokens, 24 is TrimTokens with DropBlank,
  // 30 is all but AnySeparator and 31 is all five.
  int32_t flags;
  std::u16string comment;
  Tokens expected;
};

class LineTokenizerCases : public ::testing::TestWithParam<Case> {};

TEST_P(LineTokenizerCases, Splits) {
  const Case& c = GetParam();
  LineTokenizer t;
  t.text = c.text;
  t.separators = c.separators;
  t.flags = c.flags;
  t.commentMarker = c.comment;
  t.Tokenize();
  EXPECT_EQ(t.tokens(), c.expected);
  // Stops the test on a wrong count, so that the loop below indexes neither list past its end.
  ASSERT_EQ(t.count(), c.expected.size());
  for (size_t i = 0; i < t.count(); ++i) EXPECT_EQ(t.token(i), c.expected[i]);
}

// In "a, ,b" with flags 10 the middle piece is a space when SkipEmpty looks at it, so it stays and
// TrimTokens then makes it an empty token; with 24, DropBlank looks after the trim and removes it.
// In "a,b:c" with the set ":," and no flags the colon is primary because it comes first in the
// set, so the comma stays inside "a,b".
INSTANTIATE_TEST_SUITE_P(
    All, LineTokenizerCases,
    ::testing::Values(
        Case{"empty_middle", u"a,,b", u",", 12, u"", {u"a", u"", u"b"}},
        Case{"empty_ends", u",a,", u",", 12, u"", {u"", u"a", u""}},
        Case{"trimmed", u" a , b ", u",", 12, u"", {u"a", u"b"}},
        Case{"single", u"a", u",", 12, u"", {u"a"}},
        Case{"empty_text", u"", u",", 12, u"", {}},
        Case{"spaces_only", u"   ", u",", 12, u"", {}},
        Case{"single_not_trimmed", u" a ", u",", 8, u"", {u" a "}},
        Case{"no_separator_set", u" a,b ", u"", 8, u"", {u" a,b "}},
        Case{"trailing_separator", u"a,", u",", 2, u"", {u"a", u""}},
        Case{"skip_empty_leading", u",,a", u",", 2, u"", {u"a"}},
        Case{"skip_empty_not_after_trim", u"a, ,b", u",", 10, u"", {u"a", u"", u"b"}},
        Case{"drop_blank", u"a, ,b,", u",", 24, u"", {u"a", u"b"}},
        Case{"lines", u"  x = 1 \r\n\r\n   \r\ny=2\r\n", u"\n\r", 31, u"#", {u"x = 1", u"y=2"}},
        Case{"comment_cuts_rest", u"x=1\r\ny=2 # note\r\nz=3\r\n", u"\n\r", 31, u"#",
             {u"x=1", u"y=2"}},
        Case{"comment_at_start", u"#x=1\r\ny=2", u"\n\r", 31, u"#", {}},
        Case{"primary_only_keeps_cr", u"a\r\nb", u"\n\r", 12, u"", {u"a\r", u"b"}},
        Case{"any_separator", u"a,b:c", u":,", 1, u"", {u"a", u"b", u"c"}},
        Case{"primary_first_in_set", u"a,b:c", u":,", 0, u"", {u"a,b", u"c"}},
        Case{"primary_absent_falls_to_next", u"a,b", u":,", 0, u"", {u"a", u"b"}},
        Case{"key_value", u"connect = Provider=x", u"=", 12, u"", {u"connect", u"Provider", u"x"}},
        Case{"flags_30_path", u"\\a\\\\b.c", u"\\", 30, u"", {u"a", u"b.c"}},
        Case{"ends_at_zero_unit", std::u16string(u"a,b\0,c", 6), u",", 12, u"", {u"a", u"b"}},
        Case{"multi_unit_marker", u"a,b//c,d", u",", 12, u"//", {u"a", u"b"}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The empty text takes the early return in Tokenize, so this fails if the old tokens are not
// cleared before it.
TEST(LineTokenizer, TokenizeReplacesPreviousTokens) {
  LineTokenizer t;
  t.separators = u",";
  t.text = u"a,b,c";
  t.Tokenize();
  EXPECT_EQ(t.count(), 3u);
  t.text = u"";
  t.Tokenize();
  EXPECT_EQ(t.count(), 0u);
}

TEST(LineTokenizer, DefaultsAreTrimTextAndTrimTokens) {
  LineTokenizer t;
  EXPECT_EQ(t.flags, 12);
  EXPECT_TRUE(t.separators.empty());
  EXPECT_TRUE(t.commentMarker.empty());
  EXPECT_EQ(LineTokenizer::Split(u" a = b ", u"=", t.flags), (Tokens{u"a", u"b"}));
}

TEST(LineTokenizer, MegabyteLine) {
  std::u16string text(1 << 20, u'x');
  text += u",y";
  const Tokens tokens = LineTokenizer::Split(text, u",", 12);
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[0].size(), size_t{1} << 20);
  EXPECT_EQ(tokens[1], u"y");
}

}  // namespace
}  // namespace quay
