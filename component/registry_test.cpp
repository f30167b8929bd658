/*
 * Checks the in-memory Registry: lookups that ignore case, deletion of keys, and the text form
 * that Format writes and Parse reads. The tests fill a registry through SetValue and CreateKey or
 * from text, then observe it through lookups and whole-registry comparison. No file is involved.
 */
#include "component/registry.h"

#include <gtest/gtest.h>

namespace quay {
namespace {

TEST(RegistryTest, KeysAndValuesIgnoreCaseAndKeepTheirSpelling) {
  Registry r;
  // Setting a value on a nested path also creates the parents: CLSID and CLSID\{X} are never set
  // directly, yet HasKey finds them.
  r.SetValue(u"CLSID\\{X}\\InprocServer32", u"", u"/lib/a.so");
  r.SetValue(u"clsid\\{x}\\inprocserver32", u"ThreadingModel", u"Free");
  EXPECT_TRUE(r.HasKey(u"CLSID"));
  EXPECT_TRUE(r.HasKey(u"CLSID\\{X}"));
  EXPECT_EQ(r.GetValue(u"Clsid\\{x}\\InProcServer32"), u"/lib/a.so");
  EXPECT_EQ(r.GetValue(u"CLSID\\{X}\\InprocServer32", u"threadingmodel"), u"Free");
  // Both spellings led to one key, and the first one, {X}, is the spelling kept.
  EXPECT_EQ(r.SubKeyNames(u"clsid"), std::vector<std::u16string>{u"{X}"});
  // The value sits on the child key InprocServer32; a lookup does not descend into children.
  EXPECT_FALSE(r.GetValue(u"CLSID\\{X}", u"ThreadingModel"));
}

TEST(RegistryTest, DeleteTreeRemovesOnlyTheKeyAndItsDescendants) {
  Registry r;
  r.SetValue(u"A\\B\\C", u"", u"1");
  r.SetValue(u"A\\B", u"v", u"2");
  r.SetValue(u"A\\BB", u"", u"3");  // shares a prefix, not a parent
  r.SetValue(u"A\\B2\\C", u"", u"4");
  // Matching goes by whole path parts and ignores case: a\b takes A\B and A\B\C but leaves A\BB
  // and A\B2.
  r.DeleteTree(u"a\\b");
  EXPECT_FALSE(r.HasKey(u"A\\B"));
  EXPECT_FALSE(r.HasKey(u"A\\B\\C"));
  EXPECT_EQ(r.GetValue(u"A\\BB"), u"3");
  EXPECT_EQ(r.GetValue(u"A\\B2\\C"), u"4");
  // A still has the children BB and B2, so it is kept; once both are gone the same call removes
  // it.
  EXPECT_FALSE(r.DeleteKeyIfEmpty(u"A"));
  r.DeleteTree(u"A\\BB");
  r.DeleteTree(u"A\\B2");
  EXPECT_TRUE(r.DeleteKeyIfEmpty(u"A"));
  EXPECT_TRUE(r.Empty());
}

TEST(RegistryTest, TextFormRoundTripsEveryCharacter) {
  Registry r;
  r.SetValue(u"Quoted \"key\"\\sub", u"", u"back\\slash \"quote\"\nline\rret \u00e9\u4e2d");
  r.SetValue(u"Quoted \"key\"\\sub", u"na\"me", u"");
  // A key without values has to survive the round trip as well.
  r.CreateKey(u"Empty\\Key");
  Registry back;
  std::string error;
  ASSERT_EQ(Registry::Parse(r.Format(), &back, &error), 0) << error;
  EXPECT_EQ(back, r);
  EXPECT_TRUE(back.HasKey(u"Empty\\Key"));
  EXPECT_EQ(back.GetValue(u"Quoted \"key\"\\sub", u"na\"me"), u"");
}

TEST(RegistryTest, ParseSkipsCommentsAndBlankLinesAndAcceptsCrLf) {
  Registry r;
  std::string error;
  ASSERT_EQ(Registry::Parse("; comment\r\n\r\n[A\\B]\r\n@=\"x\"\r\n\"N\"=\"y\"\r\n", &r, &error), 0)
      << error;
  EXPECT_EQ(r.GetValue(u"A\\B"), u"x");
  EXPECT_EQ(r.GetValue(u"A\\B", u"n"), u"y");
}

TEST(RegistryTest, MalformedTextIsRefusedWithItsLineAndChangesNothing) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"@=\"x\"\n", "registry line 1: a value before the first key"},
      {"[A]\n[B\n", "registry line 2: a key line must end with ]"},
      {"[A\\\\B]\n", "registry line 1: malformed key path"},
      {"[]\n", "registry line 1: malformed key path"},
      {"[A]\nname=\"x\"\n", "registry line 2: expected @ or a quoted value name"},
      {"[A]\n@\"x\"\n", "registry line 2: expected = after the value name"},
      {"[A]\n@=x\n", "registry line 2: expected a quoted value"},
      {"[A]\n@=\"x\n", "registry line 2: expected a quoted value"},
      {"[A]\n@=\"x\\q\"\n", "registry line 2: expected a quoted value"},
      {"[A]\n@=\"x\" y\n", "registry line 2: text after the value"},
  };
  for (const Case& c : cases) {
    Registry r;
    // The registry starts with content, so a failed Parse that cleared it, or kept the [A] read
    // before the faulty line, would differ from `before`.
    r.SetValue(u"Keep", u"", u"me");
    Registry before = r;
    std::string error;
    EXPECT_EQ(Registry::Parse(c.text, &r, &error), -1) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
    EXPECT_EQ(r, before) << c.text;
  }
}

}  // namespace
}  // namespace quay
