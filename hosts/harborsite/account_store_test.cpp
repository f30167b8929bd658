/*
 * Checks the account store from outside, mostly by filling one store, saving it to a temporary
 * directory and loading a second store from that file. The answers of the second store therefore
 * come from the file format and not from memory. The other tests feed fields or files that must be
 * refused, and look at what is left behind or reported.
 */
#include "hosts/harborsite/account_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "testing/test_env.h"

namespace quay {
namespace {

TEST(AccountStoreTest, SavedAccountsVerifyAfterReloadAndKeepNoPlainPassword) {
  testing::TempDir dir;
  const std::string path = (dir / "accounts").string();
  AccountStore store;
  std::string error;
  ASSERT_TRUE(store.Load(path, error)) << error;  // a missing file is an empty store
  ASSERT_TRUE(store.Set("anna", "s3cret pass", {"site1", "site 2"}, error)) << error;
  ASSERT_TRUE(store.Set("bob", "other", {}, error)) << error;
  ASSERT_TRUE(store.Save(path, error)) << error;

  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The raw text is searched for the start of the password, so a password stored in part would
  // fail the test too.
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text.find("s3cret"), std::string::npos);

  AccountStore reloaded;
  ASSERT_TRUE(reloaded.Load(path, error)) << error;
  EXPECT_TRUE(reloaded.Verify("anna", "s3cret pass"));
  // One character short: a prefix of the right password must not verify, and an unknown name gives
  // the same plain false.
  EXPECT_FALSE(reloaded.Verify("anna", "s3cret pas"));
  EXPECT_FALSE(reloaded.Verify("nobody", "s3cret pass"));
  EXPECT_TRUE(reloaded.MayTransfer("anna", "site 2"));
  EXPECT_FALSE(reloaded.MayTransfer("anna", "Site1"));  // locations match exactly
  EXPECT_FALSE(reloaded.MayTransfer("bob", "site1"));
}

TEST(AccountStoreTest, SameHashNeverRepeatsAndBadFieldsAreRefused) {
  EXPECT_NE(AccountStore::HashPassword("pw"), AccountStore::HashPassword("pw"));  // salted
  AccountStore store;
  std::string error;
  // A tab in a name, a line feed in a location, an empty password and an empty name are refused
  // one by one; the empty store at the end shows that none left a partial entry.
  EXPECT_FALSE(store.Set("a\tb", "pw", {}, error));
  EXPECT_FALSE(store.Set("a", "pw", {"x\ny"}, error));
  EXPECT_FALSE(store.Set("a", "", {}, error));
  EXPECT_FALSE(store.Set("", "pw", {}, error));
  EXPECT_TRUE(store.accounts().empty());
}

TEST(AccountStoreTest, AdministratorReadsEveryLocationButTransfersOnlyItsOwn) {
  testing::TempDir dir;
  const std::string path = (dir / "accounts").string();
  AccountStore store;
  std::string error;
  ASSERT_TRUE(store.Set("root", "pw", {"site1"}, error, /*admin=*/true)) << error;
  ASSERT_TRUE(store.Set("node", "pw", {"site2"}, error)) << error;
  // The role's marker can never be smuggled in as a location.
  EXPECT_FALSE(store.Set("sneak", "pw", {"*admin"}, error));
  ASSERT_TRUE(store.Save(path, error)) << error;

  AccountStore reloaded;
  ASSERT_TRUE(reloaded.Load(path, error)) << error;
  EXPECT_TRUE(reloaded.IsAdmin("root"));
  EXPECT_FALSE(reloaded.IsAdmin("node"));
  EXPECT_FALSE(reloaded.IsAdmin("nobody"));
  // The role comes back apart from the list: the set holds exactly site1, with no role marker
  // among the locations.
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
  std::string error;
  EXPECT_FALSE(store.Load(path, error));
  EXPECT_NE(error.find(":2:"), std::string::npos) << error;
}

}  // namespace
}  // namespace quay
