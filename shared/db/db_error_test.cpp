/*
 * Checks how DbError trims its text and falls back to one made from the code, and that Report
 * wraps the result.
 */
#include "shared/db/db_error.h"

#include <gtest/gtest.h>

namespace quay {
namespace {

TEST(DbErrorTest, TextLosesItsLineEndAndFallsBackToTheCodesText) {
  struct Case {
    uint32_t code;
    const char16_t* text;
    const char16_t* want;
  };
  // Inner line feeds survive. A lone "\n" is trimmed to nothing first and so gets the fallback,
  // with number 0 at the range's lower bound.
  const Case cases[] = {
      {0x80004005u, u"disk full\r\n", u"disk full"},
      {0x80004005u, u"two\nlines\n", u"two\nlines"},
      {0x80040E14u, u"", u"IDispatch error #3092"},
      {0x80040200u, u"\n", u"IDispatch error #0"},
      {0x80004005u, u"", u"Unknown error 0x80004005"},
  };
  for (const Case& c : cases) {
    const DbError e(static_cast<DbErrorCode>(c.code), c.text);
    EXPECT_EQ(e.text(), c.want);
    EXPECT_EQ(e.Report(), u"error:" + std::u16string(c.want) + u"\n");
  }
}

}  // namespace
}  // namespace quay
