// A running site follows its two files: accounts added, removed or broken and a node's
// settings changed by an administrator reach the next requests without a restart, and a file
// that cannot be read leaves the version before in use.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "e2e/transfer_site.h"
#include "hosts/harborsite/auth/account_store.h"
#include "server/server_file.h"
#include "shared/mutex.h"
#include "shared/text.h"
#include "shared/transfer_cipher.h"

namespace quay::e2e {
namespace {

using nlohmann::json;

// A change is taken within about two seconds (one look a second, an in-place edit once it
// has rested for a second); this leaves room for a slow machine.
constexpr auto kPatience = std::chrono::seconds(15);

bool Eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

class ReloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site_ = std::make_unique<TransferSite>();
    TransferSite::Node node;
    node.name = "site1";
    node.schema = "table=items,insert:items,insert\nfield=item,varchar,50,,:item,varchar,50,,\n";
    site_->AddNode(node);
    site_->WriteServerFile();
    site_->AddAccount("alice", "alice-pw", {"site1"});
    site_->Start();
  }

  int Status(const std::string& user, const std::string& password) {
    httplib::Client client(site_->url());
    client.set_basic_auth(user, password);
    const auto response = client.Get("/");
    return response ? response->status : -1;
  }

  // The FTP text and descriptor a transfer of site1 opened now hands out.
  std::pair<std::u16string, std::string> Opened() {
    httplib::Client client(site_->url());
    client.set_basic_auth("alice", "alice-pw");
    auto call = [&](const std::string& method, const json& input) {
      const auto response = client.Post("/api/" + method, input.dump(), "application/json");
      return response && response->status == 200 ? json::parse(response->body) : json();
    };
    const json opened = call("InitialSchema", {{"strLocation", "site1"}});
    const int32_t cookie = opened.value("p_nCookie", -1);
    const std::string ftp = call("GetFtp", {{"nCookie", cookie}}).value("pVal", "");
    const std::string descriptor = call("GetDescriptor", {{"nCookie", cookie}}).value("pVal", "");
    call("ClearCookie", {{"nCookieId", cookie}});
    return {Decipher(FromUtf8(ftp)), descriptor};
  }

  // The line of harborsite's output that starts with `prefix`, waited for while `serve`
  // sends requests (the site looks at its files only when it serves one); "" if none came.
  std::string LoggedWhileServing(const std::string& prefix, const std::function<void()>& serve) {
    std::string line;
    Eventually([&] {
      serve();
      line = site_->harborsite()->WaitForLine(prefix, std::chrono::milliseconds(200));
      return !line.empty();
    });
    return line;
  }

  std::string AccountsPath() const { return (site_->site_dir() / "accounts").string(); }

  std::unique_ptr<TransferSite> site_;
};

TEST_F(ReloadTest, AccountsAddedAndRemovedWhileRunningAndABrokenFileKeepsTheOldOnes) {
  ASSERT_EQ(Status("alice", "alice-pw"), 200);
  ASSERT_EQ(Status("bob", "bob-pw"), 401);

  site_->AddAccount("bob", "bob-pw", {"site1"});  // as quayctl account add: replaced by rename
  EXPECT_TRUE(Eventually([&] { return Status("bob", "bob-pw") == 200; }));

  // A changed password: the old one stops working although the site remembered its login.
  site_->AddAccount("alice", "alice-new", {"site1"});
  EXPECT_TRUE(Eventually([&] { return Status("alice", "alice-new") == 200; }));
  EXPECT_EQ(Status("alice", "alice-pw"), 401);

  AccountStore accounts;
  ASSERT_TRUE(accounts.Load(AccountsPath()).ok());
  ASSERT_TRUE(accounts.Remove("bob"));
  ASSERT_TRUE(accounts.Save(AccountsPath()).ok());
  EXPECT_TRUE(Eventually([&] { return Status("bob", "bob-pw") == 401; }));

  // A hand edit that leaves a line the reader refuses (written in place, as an editor may):
  // the accounts read before stay, and the reason is logged.
  {
    std::ofstream out(AccountsPath(), std::ios::app);
    out << "carol-without-a-hash\n";
  }
  const std::string logged = LoggedWhileServing(
      "harborsite: accounts:", [&] { EXPECT_EQ(Status("alice", "alice-new"), 200); });
  EXPECT_NE(logged.find("expected NAME<tab>HASH"), std::string::npos) << logged;
  EXPECT_EQ(Status("alice", "alice-new"), 200);
  EXPECT_EQ(Status("bob", "bob-pw"), 401);

  // Mended: read again, and the broken version was logged once only.
  ASSERT_TRUE(accounts.Set("dave", "dave-pw", {"site1"}).ok());
  ASSERT_TRUE(accounts.Save(AccountsPath()).ok());
  EXPECT_TRUE(Eventually([&] { return Status("dave", "dave-pw") == 200; }));
  const std::string output = site_->harborsite()->Terminate().output;
  EXPECT_EQ(output.find("expected NAME<tab>HASH"), output.rfind("expected NAME<tab>HASH"))
      << output;
}

TEST_F(ReloadTest, NodeSettingsChangedWhileRunningReachTheNextTransfer) {
  const auto [ftp, descriptor] = Opened();
  ASSERT_EQ(descriptor, "End-to-end node");
  const std::u16string path = FromUtf8((site_->site_dir() / "quaycfg.app").string());

  // As quayctl write does it: the whole file replaced by rename.
  Mutex lock;
  ServerFile file(lock);
  std::u16string error;
  ASSERT_EQ(file.ReadServerFile(path, error), 0) << ToUtf8(error);
  std::map<std::u16string, ServerNode> nodes = file.nodes();
  const std::u16string new_ftp = u"quay:a-new-password:127.0.0.1:9:";
  nodes[u"site1"].settings[u"ftp"] = new_ftp;
  nodes[u"site1"].settings[u"descriptor"] = u"Renamed node";
  ASSERT_EQ(WriteServerFile(path, file.AppName(), file.AppSettings(), nodes, error), 0);
  EXPECT_TRUE(Eventually([&] { return Opened().second == "Renamed node"; }));
  EXPECT_EQ(Opened().first, new_ftp);

  // Cut short in place, as by an editor caught mid-write: no "app=" line, so it is no server
  // file; the version before stays in use and the reason is logged.
  {
    std::ofstream out(ToUtf8(path), std::ios::binary | std::ios::trunc);
    out << "\xFF\xFE";
  }
  const std::string logged = LoggedWhileServing("Harborline: ", [&] {
    EXPECT_EQ(Opened(), std::make_pair(new_ftp, std::string("Renamed node")));
  });
  EXPECT_NE(logged.find("server file"), std::string::npos) << logged;
  EXPECT_EQ(Opened(), std::make_pair(new_ftp, std::string("Renamed node")));
}

}  // namespace
}  // namespace quay::e2e
