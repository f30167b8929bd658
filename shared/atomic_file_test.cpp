// The program-owned side of AtomicFile (Target::Replace); the editor's side is tested with the
// editor (editor/atomic_file_test.cpp).
#include "shared/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "testing/test_env.h"

namespace quay {
namespace {

namespace fs = std::filesystem;

using quay::testing::ReadFile;
using quay::testing::WriteFile;

mode_t Mode(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

size_t Entries(const fs::path& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++n;
  return n;
}

// A secret must not stay readable because the old file or the umask said so, and a link
// in its place is replaced rather than followed to a file somewhere else.
TEST(AtomicFileReplaceTest, GivesExactlyTheModeAndReplacesWhatIsThere) {
  quay::testing::TempDir dir;
  const fs::path elsewhere = dir / "elsewhere";
  WriteFile(elsewhere, "left alone");
  struct Case {
    const char* what;
    bool link;         // the path is a symbolic link to `elsewhere`
    mode_t old_mode;   // 0: no old file
    mode_t umask;
    mode_t mode;
  };
  const Case cases[] = {
      {"new file, wide umask", false, 0, 077, 0644},
      {"old file readable by all", false, 0644, 022, 0600},
      {"old file narrower", false, 0600, 022, 0644},
      {"a link in its place", true, 0, 022, 0600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path path = dir / "target";
    fs::remove(path);
    if (c.link) fs::create_symlink(elsewhere, path);
    if (c.old_mode != 0) {
      WriteFile(path, "old content, longer than the new");
      fs::permissions(path, static_cast<fs::perms>(c.old_mode));
    }
    const mode_t saved = ::umask(c.umask);
    const int rc = ReplaceFileContent(path.string(), "new", c.mode);
    ::umask(saved);
    ASSERT_EQ(rc, 0) << std::strerror(errno);
    EXPECT_FALSE(fs::is_symlink(path));
    EXPECT_EQ(ReadFile(path), "new");
    EXPECT_EQ(Mode(path), c.mode);
    EXPECT_EQ(ReadFile(elsewhere), "left alone");
    EXPECT_EQ(Entries(dir.path()), 2u) << "no temporary file stays";
  }
}

TEST(AtomicFileReplaceTest, AFailureKeepsTheOldFileAndLeavesNoTemporaryFile) {
  quay::testing::TempDir dir;
  const fs::path folder = dir / "folder";
  fs::create_directories(folder / "target");  // a folder where the file should go
  errno = 0;
  EXPECT_EQ(ReplaceFileContent((folder / "target").string(), "new", 0600), -1);
  EXPECT_EQ(errno, EISDIR);
  EXPECT_TRUE(fs::is_directory(folder / "target"));
  EXPECT_EQ(Entries(folder), 1u);

  errno = 0;
  EXPECT_EQ(ReplaceFileContent((dir / "missing" / "target").string(), "new", 0600), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace quay
