/*
 * Exercises the account store through real files in a temporary folder: accounts are set, saved,
 * loaded into a second store and questioned there, so that writing and reading are proved against
 * each other. Further cases cover input that must be refused, the administrator's split between
 * reading and transferring, and a malformed file.
 */
#include "hosts/harborsite/auth/account_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "testing/status_assert.h"
#include "testing/test_env.h"

namespace quay {
namespace {

TEST(AccountStoreTest, SavedAccountsVerifyAfterReloadAndKeepNoPlainPassword) {
  testing::TempDir dir;
  const std::string path = (dir / "accounts").string();
  AccountStore store;
  ASSERT_TRUE(testing::IsOk(store.Load(path)));  // a missing file is an empty store
  ASSERT_TRUE(testing::IsOk(store.Set("anna", "s3cret pass", {"site1", "site 2"})));
  ASSERT_TRUE(testing::IsOk(store.Set("bob", "other", {})));
  ASSERT_TRUE(testing::IsOk(store.Save(path)));

  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  // Looks for a part of the password, so a plain copy anywhere in the file would be found.
  EXPECT_EQ(text.find("s3cret"), std::string::npos);

  AccountStore reloaded;
  ASSERT_TRUE(testing::IsOk(reloaded.Load(path)));
  EXPECT_TRUE(reloaded.Verify("anna", "s3cret pass"));
  // One character short: the whole password has to match, not a beginning of it.
  EXPECT_FALSE(reloaded.Verify("anna", "s3cret pas"));
  EXPECT_FALSE(reloaded.Verify("nobody", "s3cret pass"));
  EXPECT_TRUE(reloaded.MayTransfer("anna", "site 2"));
  EXPECT_FALSE(reloaded.MayTransfer("anna", "Site1"));  // locations match exactly
  EXPECT_FALSE(reloaded.MayTransfer("bob", "site1"));
}

// Two hashes of one password differ because each draws its own salt. The store must still be empty
// at the end, since a refused Set may not leave a half-made account.
TEST(AccountStoreTest, SameHashNeverRepeatsAndBadFieldsAreRefused) {
  EXPECT_NE(AccountStore::HashPassword("pw"), AccountStore::HashPassword("pw"));  // salted
  AccountStore store;
  EXPECT_FALSE(store.Set("a\tb", "pw", {}).ok());
  EXPECT_FALSE(store.Set("a", "pw", {"x\ny"}).ok());
  EXPECT_FALSE(store.Set("a", "", {}).ok());
  EXPECT_FALSE(store.Set("", "pw", {}).ok());
  EXPECT_TRUE(store.accounts().empty());
}

TEST(AccountStoreTest, AdministratorReadsEveryLocationButTransfersOnlyItsOwn) {
  testing::TempDir dir;
  const std::string path = (dir / "accounts").string();
  AccountStore store;
  ASSERT_TRUE(testing::IsOk(store.Set("root", "pw", {"site1"}, /*admin=*/true)));
  ASSERT_TRUE(testing::IsOk(store.Set("node", "pw", {"site2"})));
  // The role's marker can never be smuggled in as a location.
  EXPECT_FALSE(store.Set("sneak", "pw", {"*admin"}).ok());
  ASSERT_TRUE(testing::IsOk(store.Save(path)));

  AccountStore reloaded;
  ASSERT_TRUE(testing::IsOk(reloaded.Load(path)));
  EXPECT_TRUE(reloaded.IsAdmin("root"));
  EXPECT_FALSE(reloaded.IsAdmin("node"));
  EXPECT_FALSE(reloaded.IsAdmin("nobody"));
  // The marker was written between the hash and site1; it must come back as the flag and not turn
  // up among the locations.
  EXPECT_EQ(reloaded.accounts().at("root").locations, (std::set<std::string>{"site1"}));
  EXPECT_TRUE(reloaded.MayRead("root", "site2"));
  EXPECT_FALSE(reloaded.MayTransfer("root", "site2"));
  EXPECT_TRUE(reloaded.MayRead("node", "site2"));
  EXPECT_FALSE(reloaded.MayRead("node", "site1"));
}

TEST(AccountStoreTest, MalformedFileIsRefusedWithItsLine) {
  testing::TempDir dir;
  const std::string path = (dir / "accounts").string();
  std::ofstream(path) << "# comment\nanna\n";
  AccountStore store;
  const Status loaded = store.Load(path);
  EXPECT_FALSE(loaded.ok());
  EXPECT_NE(loaded.message().find(":2:"), std::string::npos) << loaded.message();
}

}  // namespace
}  // namespace quay
