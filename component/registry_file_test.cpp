/*
 * Runs ReadRegistry, UpdateRegistry and DefaultRegistryPath against real files and the process
 * environment. Each file test works in its own TempDir and checks an update by reading the file
 * back, so reading and writing are tested together. The path test changes environment variables,
 * which belong to the whole process, and puts them back at its end.
 */
#include "component/registry_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "testing/test_env.h"

namespace quay {
namespace {

TEST(RegistryFileTest, MissingFileIsEmptyAndUpdatesCreateFolderAndFile) {
  testing::TempDir dir;
  const auto path = dir / "etc/quay/registry";
  Registry r;
  std::string error;
  ASSERT_EQ(ReadRegistry(path, &r, &error), 0) << error;
  EXPECT_TRUE(r.Empty());

  ASSERT_EQ(UpdateRegistry(path, [](Registry& reg) { reg.SetValue(u"A", u"", u"1"); }, &error), 0)
      << error;
  // This update must start from what the first one stored; starting from an empty registry would
  // lose A.
  ASSERT_EQ(UpdateRegistry(path, [](Registry& reg) { reg.SetValue(u"B", u"", u"2"); }, &error), 0)
      << error;
  ASSERT_EQ(ReadRegistry(path, &r, &error), 0) << error;
  EXPECT_EQ(r.GetValue(u"A"), u"1");
  EXPECT_EQ(r.GetValue(u"B"), u"2");
  // Only the registry and its lock remain: no temporary file is left behind.
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(path.parent_path())) {
    ++files;
  }
  EXPECT_EQ(files, 2u);
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0644));
}

TEST(RegistryFileTest, CorruptRegistryIsReportedAndNeverOverwritten) {
  testing::TempDir dir;
  const auto path = dir / "registry";
  const std::string corrupt = "[A]\n@=\"unterminated\n";
  std::ofstream(path, std::ios::binary) << corrupt;
  Registry r;
  std::string error;
  EXPECT_EQ(ReadRegistry(path, &r, &error), -1);
  EXPECT_NE(error.find("registry line 2"), std::string::npos) << error;
  bool changed = false;
  EXPECT_EQ(UpdateRegistry(path, [&](Registry&) { changed = true; }, &error), -1);
  EXPECT_FALSE(changed);
  EXPECT_EQ(testing::ReadFile(path), corrupt);
}

TEST(RegistryFileTest, DefaultPathFollowsTheEnvironment) {
  const char* saved_registry = getenv("QUAY_REGISTRY");
  const char* saved_config = getenv("QUAY_CONFIG_DIR");
  // Copied because a later setenv or unsetenv may invalidate the text getenv returned; afterwards
  // the raw pointers only tell set from unset.
  std::string keep_registry = saved_registry ? saved_registry : "";
  std::string keep_config = saved_config ? saved_config : "";

  unsetenv("QUAY_REGISTRY");
  unsetenv("QUAY_CONFIG_DIR");
  EXPECT_EQ(DefaultRegistryPath(), "/etc/quay/registry");
  setenv("QUAY_CONFIG_DIR", "/opt/site", 1);
  EXPECT_EQ(DefaultRegistryPath(), "/opt/site/registry");
  setenv("QUAY_REGISTRY", "/tmp/my-registry", 1);
  EXPECT_EQ(DefaultRegistryPath(), "/tmp/my-registry");

  saved_registry ? setenv("QUAY_REGISTRY", keep_registry.c_str(), 1) : unsetenv("QUAY_REGISTRY");
  saved_config ? setenv("QUAY_CONFIG_DIR", keep_config.c_str(), 1) : unsetenv("QUAY_CONFIG_DIR");
}

}  // namespace
}  // namespace quay
