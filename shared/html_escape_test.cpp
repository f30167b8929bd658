#include "shared/html_escape.h"

#include <gtest/gtest.h>

#include "shared/text.h"

namespace quay {
namespace {

// The component's summary table and the site's pages escape alike, whatever the text form.
TEST(HtmlEscapeTest, BothFormsEscapeTheFiveCharactersAlike) {
  struct Case {
    const char* text;
    const char* escaped;
  };
  const Case cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"a&b", "a&amp;b"},
      {"<script>alert('x')</script>", "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
      {"\"quoted\" 'single'", "&quot;quoted&quot; &#39;single&#39;"},
      {"&amp;", "&amp;amp;"},
      {"Zürich → 東京", "Zürich → 東京"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(HtmlEscape(std::string(c.text)), c.escaped);
    EXPECT_EQ(HtmlEscape(FromUtf8(c.text)), FromUtf8(c.escaped));
  }
}

}  // namespace
}  // namespace quay
