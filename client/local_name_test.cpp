/*
 * Checks how MakeLocalName turns a remote path into the next free name in a folder that it creates
 * on demand. Each test runs with a fresh temporary folder as current folder, because the working
 * folder is a relative path. The function only picks a name, so the tests create files themselves
 * to make the counter advance.
 */
#include "client/local_name.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "shared/text.h"
#include "testing/test_env.h"

namespace quay {
namespace {

namespace fs = std::filesystem;
using testing::ScopedCurrentDir;
using testing::TempDir;

class LocalNameTest : public ::testing::Test {
 protected:
  // The order of these members matters: cwd_ needs the path of dir_ when built, and is destroyed
  // before it.
  TempDir dir_;
  ScopedCurrentDir cwd_{dir_.path()};
};

void Touch(const std::u16string& path) { std::ofstream(ToUtf8(path)) << "x"; }

TEST_F(LocalNameTest, CountsUpFromZeroInTheCreatedWorkingFolder) {
  ASSERT_FALSE(fs::exists("ferrylink"));
  std::u16string local;
  std::u16string error = u"before";
  ASSERT_EQ(MakeLocalName(u"\\site1\\node7.dat", kWorkingFolder, local, error), 0);
  EXPECT_EQ(local, u"./ferrylink/node70000.dat");
  EXPECT_TRUE(fs::is_directory("ferrylink"));
  EXPECT_EQ(error, u"before");

  // The name is only chosen: taking it is the caller's business, and the next call moves on.
  Touch(local);
  // The counter depends on the base name and extension alone: another separator, or no remote
  // folder at all, continues the same series.
  ASSERT_EQ(MakeLocalName(u"/site1/node7.dat", kWorkingFolder, local, error), 0);
  EXPECT_EQ(local, u"./ferrylink/node70001.dat");
  // A folder takes a name just as a file does.
  fs::create_directory("ferrylink/node70001.dat");
  ASSERT_EQ(MakeLocalName(u"node7.dat", kWorkingFolder, local, error), 0);
  EXPECT_EQ(local, u"./ferrylink/node70002.dat");
}

TEST_F(LocalNameTest, BaseAndExtensionComeFromTheLastComponent) {
  // Only a name of exactly two dot-separated parts keeps its extension; "a.b.c" gives three, so
  // just "a" is used. The explicit length 18 carries the text past its zero unit, where a plain
  // literal would end.
  const std::pair<std::u16string, const char16_t*> cases[] = {
      {u"\\site1\\orders.shm", u"./ferrylink/orders0000.shm"},
      {u"\\site1\\orders", u"./ferrylink/orders0000"},          // no extension
      {u"a.b.c", u"./ferrylink/a0000"},                         // two dots: no extension
      {u"dir.v2\\plain", u"./ferrylink/plain0000"},             // dots of folders do not count
      {u"  \\ spaced \\ name.dat ", u"./ferrylink/name0000.dat"},  // pieces are trimmed
      {u"\\\\server\\share\\x.dat\\", u"./ferrylink/x0000.dat"},   // empty pieces dropped
      {std::u16string(u"cut.dat\0evil\\y.dat", 18), u"./ferrylink/cut0000.dat"},  // ends at zero
  };
  for (const auto& [remote, expected] : cases) {
    std::u16string local;
    std::u16string error;
    EXPECT_EQ(MakeLocalName(remote, kWorkingFolder, local, error), 0) << ToUtf8(remote);
    EXPECT_EQ(local, expected) << ToUtf8(remote);
  }
}

TEST_F(LocalNameTest, PathsWithoutAFileNameAreRefused) {
  // The first four paths yield no pieces and fail before any folder is made. "." and ".." do yield
  // a piece, but splitting it at its dots leaves nothing, so they fail after the working folder
  // exists.
  for (const char16_t* remote : {u"", u"\\\\\\", u"///", u"   ", u"\\site\\..", u"\\site\\."}) {
    std::u16string local = u"unchanged";
    std::u16string error;
    EXPECT_EQ(MakeLocalName(remote, kWorkingFolder, local, error), -1) << ToUtf8(remote);
    EXPECT_EQ(error, u"error:wrong pathfile format," + std::u16string(remote) + u"\n");
    EXPECT_EQ(local, u"unchanged");
  }
}

TEST_F(LocalNameTest, AFolderThatCannotBeCreatedGivesTheSystemsText) {
  Touch(u"blocker");
  std::u16string local;
  std::u16string error;
  // The file "blocker" counts as existing, so no mkdir is tried for it; creating "sub" beneath it
  // then fails.
  EXPECT_EQ(MakeLocalName(u"x.dat", u".\\blocker\\sub", local, error), -1);
  EXPECT_EQ(error, u"error:Not a directory\n");
}

TEST_F(LocalNameTest, FoldersFromTheRootKeepTheirRoot) {
  std::u16string folder = FromUtf8((dir_.path() / "a" / "b").string());
  std::u16string local;
  std::u16string error;
  ASSERT_EQ(MakeLocalName(u"x.dat", folder, local, error), 0) << ToUtf8(error);
  EXPECT_EQ(local, folder + u"/x0000.dat");
  EXPECT_TRUE(fs::is_directory(dir_.path() / "a" / "b"));
}

TEST_F(LocalNameTest, AllTenThousandNamesTakenFailsWithoutAText) {
  fs::create_directory("ferrylink");
  for (int i = 0; i <= 9999; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "ferrylink/full%04d.dat", i);
    // Braces make this a temporary that creates the file and closes it at once; with parentheses
    // the line would declare a variable called name.
    std::ofstream{name};
  }
  std::u16string local;
  std::u16string error = u"earlier text";
  EXPECT_EQ(MakeLocalName(u"full.dat", kWorkingFolder, local, error), -1);
  // The return value is the only sign of this failure, so callers can't rely on the error text
  // here.
  EXPECT_EQ(error, u"earlier text");
}

}  // namespace
}  // namespace quay
