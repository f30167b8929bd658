/*
 * Checks that both ParseGuid overloads and GuidText agree on the text form, and that near misses
 * are refused.
 */
#include "component/guid.h"

#include <gtest/gtest.h>

namespace quay {
namespace {

TEST(GuidTest, TextRoundTripsBracedAndUpperCase) {
  constexpr Guid g = MakeGuid("ab8a7b38-e204-457c-b854-b9f9f0a95426");
  EXPECT_EQ(GuidText(g), "{AB8A7B38-E204-457C-B854-B9F9F0A95426}");
  EXPECT_EQ(g.data1, 0xAB8A7B38u);
  EXPECT_EQ(g.data2, 0xE204);
  EXPECT_EQ(g.data4[7], 0x26);
  EXPECT_EQ(ParseGuid(GuidText(g)), g);
  EXPECT_EQ(ParseGuid(u"{AB8A7B38-E204-457C-B854-B9F9F0A95426}"), g);
}

TEST(GuidTest, MalformedTextsAreRefused) {
  // Most entries break a single rule. The fourth has the right length of 36, so only the missing
  // dash at index 8 gives it away.
  const char* bad[] = {
      "",
      "{AB8A7B38-E204-457C-B854-B9F9F0A95426",
      "AB8A7B38-E204-457C-B854-B9F9F0A9542",
      "AB8A7B38E204-457C-B854-B9F9F0A954266",
      "AB8A7B38-E204-457C-B854-B9F9F0A9542G",
      "(AB8A7B38-E204-457C-B854-B9F9F0A95426)",
  };
  for (const char* text : bad) EXPECT_FALSE(ParseGuid(text)) << text;
  // The length is right, but the last digit lies above 0x7F.
  EXPECT_FALSE(ParseGuid(u"{AB8A7B38-E204-457C-B854-B9F9F0A9542\u00e9}"));
}

}  // namespace
}  // namespace quay
