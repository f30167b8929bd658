// quayctl account, run as the program (the password arrives on standard input) against a real
// accounts file in a temporary folder.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "hosts/harborsite/auth/account_store.h"
#include "testing/status_assert.h"
#include "testing/test_env.h"
#include "tools/quayctl_test_support.h"

namespace quay {
namespace {

class AccountTest : public ::testing::Test {
 protected:
  // Runs `quayctl account ARGS --file <accounts>` with `input` on standard input; `out` holds
  // standard output and standard error together.
  quayctl::Result Account(const std::string& arguments, const std::string& input = "") const {
    return quayctl::RunShell("printf '%s' '" + input + "' | " + QUAYCTL_PATH + " account " +
                             arguments + " --file '" + path_ + "' 2>&1");
  }

  AccountStore Load() const {
    AccountStore store;
    EXPECT_TRUE(testing::IsOk(store.Load(path_)));
    return store;
  }

  testing::TempDir dir_;
  std::string path_ = (dir_ / "accounts").string();
};

TEST_F(AccountTest, CommandsChangeOnlyWhatTheySay) {
  struct Step {
    const char* arguments;
    const char* input;
    int code;
    const char* output;  // exact, or the start of it for failures
  } steps[] = {
      {"list", "", 0, ""},
      {"add anna --locations site1,site2", "first-pw\n", 0, ""},
      {"add bob", "bob-pw\n", 0, ""},
      {"list", "", 0, "anna\tsite1,site2\nbob\t\n"},
      {"set bob --locations site3", "", 0, ""},
      {"set anna --locations site2,,site4", "", 0, ""},
      {"list", "", 0, "anna\tsite2,site4\nbob\tsite3\n"},
      {"passwd anna", "second-pw\r\n", 0, ""},
      {"list", "", 0, "anna\tsite2,site4\nbob\tsite3\n"},
      {"set carol --locations site1", "", 1, "quayctl account: no account carol\n"},
      {"passwd carol", "pw\n", 1, "quayctl account: no account carol\n"},
      {"passwd anna", "", 1, "quayctl account: no password given\n"},
      {"passwd anna", "\n", 1, "quayctl account: the password must not be empty\n"},
      {"set anna --locations \"$(printf 'a\\tb')\"", "", 1,
       "quayctl account: a location must not be empty"},
      {"set anna", "", 2, "usage: quayctl account"},
      {"list anna", "", 2, "usage: quayctl account"},
      {"passwd", "", 2, "usage: quayctl account"},
      {"passwd anna --locations x", "pw\n", 2, "usage: quayctl account"},
      {"rename anna", "", 2, "usage: quayctl account"},
      {"remove bob", "", 0, ""},
      {"remove bob", "", 1, "quayctl account: no account bob\n"},
      {"list", "", 0, "anna\tsite2,site4\n"},
      // An administrator is marked in a third column; a new password keeps the role.
      {"add root --admin --locations site9", "root-pw\n", 0, ""},
      {"passwd root", "new-root-pw\n", 0, ""},
      {"list", "", 0, "anna\tsite2,site4\nroot\tsite9\tadmin\n"},
      {"set root --locations site8", "", 0, ""},
      {"list", "", 0, "anna\tsite2,site4\nroot\tsite8\tadmin\n"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.arguments);
    const quayctl::Result r = Account(step.arguments, step.input);
    EXPECT_EQ(r.code, step.code) << r.out;
    if (step.code == 0) {
      EXPECT_EQ(r.out, step.output);
    } else {
      EXPECT_EQ(r.out.rfind(step.output, 0), 0u) << r.out;
    }
  }
  // The new password counts, the old one no longer; set kept it, passwd kept the locations.
  const AccountStore store = Load();
  EXPECT_TRUE(store.Verify("anna", "second-pw"));
  EXPECT_FALSE(store.Verify("anna", "first-pw"));
  EXPECT_TRUE(store.MayTransfer("anna", "site4"));
  EXPECT_FALSE(store.MayTransfer("anna", "site1"));
  std::ifstream in(path_);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text.find("second-pw"), std::string::npos);
}

TEST_F(AccountTest, CommandsAtOnceLoseNoChange) {
  // Each adds its own account; the lock around read, change and write keeps every one.
  constexpr int kRuns = 6;
  std::vector<std::thread> runs;
  std::vector<int> codes(kRuns, -1);
  for (int i = 0; i < kRuns; ++i) {
    runs.emplace_back([&, i] {
      codes[i] = Account("add user" + std::to_string(i) + " --locations site1", "pw\n").code;
    });
  }
  for (std::thread& t : runs) t.join();
  const AccountStore store = Load();
  for (int i = 0; i < kRuns; ++i) {
    EXPECT_EQ(codes[i], 0);
    EXPECT_TRUE(store.MayTransfer("user" + std::to_string(i), "site1")) << i;
  }
}

}  // namespace
}  // namespace quay
