// The central site's door, end to end: logins, locations and cookies checked by harborsite
// before Harborline sees a call, and the clearing of an abandoned transfer. Every refused
// call must leave no trace: no row in the central database and no line in the transfer log.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <memory>

#include "e2e/transfer_site.h"
#include "server/test_site.h"
#include "testing/test_env.h"

namespace quay::e2e {
namespace {

using nlohmann::json;

// The exact pVal that GetError gives the owner of a cleared cookie.
constexpr char kWrongCookie[] = "error:wrong cookie or cookie was deleted because long operation";

// One call's HTTP status and parsed JSON body. The status stays 0 when no answer arrived, which
// matches none of the statuses the tests expect.
struct Answer {
  int status = 0;
  json body;
};

// Gives each test a fresh site with one central table, two nodes and two accounts. alice may use
// site1 only and bob may use both, so site2 exercises the location rule with alice, and bob
// exercises the cookie rule on site1.
class AccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site_ = std::make_unique<TransferSite>();
    Execute(site_->central_connect(), "CREATE TABLE items (item varchar(50), qty integer)");
    for (const char* name : {"site1", "site2"}) {
      TransferSite::Node node;
      node.name = name;
      // Both nodes share this schema. Its columns must fit the table created above and the data
      // file built below: a varchar, then an int.
      node.schema = "table=items,insert:items,insert\n"
                    "field=item,varchar,50,,:item,varchar,50,,\n"
                    "field=qty,int,4,,:qty,int,4,,\n";
      site_->AddNode(node);
    }
    site_->WriteServerFile();
    site_->AddAccount("alice", "alice-pw", {"site1"});
    site_->AddAccount("bob", "bob-pw", {"site1", "site2"});
    // An uploaded data file waits at each node's path, as after a client's upload: any import
    // that slipped through a refusal would store its row.
    for (const char* name : {"site1", "site2"}) {
      // The single row makes the outcome easy to read: no import leaves Items() empty, one import
      // gives apples|3, and a repeated one would show a second row.
      quay::testing::DataFileBuilder()
          .Section(u"items")
          .Row()
          .Varchar(u"apples")
          .Int(3)
          .WriteTo(site_->DataFile(name));
    }
    site_->Start();
  }

  // Posts the input as JSON to /api/ plus the method name, using a new client each time so that no
  // login carries over between calls. An empty user sends no credentials at all, which differs
  // from a name with an empty password. A missing answer is recorded as a test failure, but the
  // call still returns.
  Answer Call(const std::string& user, const std::string& password, const std::string& method,
              const json& input) {
    httplib::Client client(site_->url());
    if (!user.empty()) client.set_basic_auth(user, password);
    const auto response = client.Post("/api/" + method, input.dump(), "application/json");
    Answer answer;
    if (!response) {
      ADD_FAILURE() << "no answer to " << method;
      return answer;
    }
    answer.status = response->status;
    // The last argument turns exceptions off: a body that is not JSON becomes a discarded value
    // instead of throwing.
    answer.body = json::parse(response->body, nullptr, false);
    return answer;
  }
  Answer Alice(const std::string& method, const json& input) {
    return Call("alice", "alice-pw", method, input);
  }
  Answer Bob(const std::string& method, const json& input) {
    return Call("bob", "bob-pw", method, input);
  }
  // Opens a transfer as alice and returns its cookie, or -1 when the answer holds none, so a test
  // can check for success with >= 0.
  int32_t Open(const std::string& location) {
    const Answer opened = Alice("InitialSchema", {{"strLocation", location}, {"strUser", ""}});
    EXPECT_EQ(opened.status, 200) << opened.body;
    return opened.body.value("p_nCookie", -1);
  }

  // Returns the central table's rows as texts such as apples|3. The query sets no order, which is
  // enough while the tests expect at most one row.
  std::vector<std::string> Items() {
    return Query(site_->central_connect(), "SELECT item, qty FROM items");
  }

  std::unique_ptr<TransferSite> site_;
};

TEST_F(AccessTest, WrongOrMissingLoginIsRefusedWithoutATrace) {
  // Cookie -1 names no transfer. With a good login such an import gets 403, so a 401 or 429 shows
  // that the login was checked first.
  const json import = {{"nCookie", -1}, {"strLocation", "site1"}, {"strUser", "alice"}};
  struct Case {
    const char* user;
    // The last case puts a colon in the user name. Basic credentials are joined as name:password,
    // giving "alice:alice-pw:", which splits at the first colon into alice and the wrong password
    // "alice-pw:".
    const char* password;
  } cases[] = {{"alice", "wrong"}, {"alice", ""}, {"nobody", "alice-pw"}, {"", ""},
               {"alice:alice-pw", ""}};
  // Refused is 401, or 429 once the wrong passwords have locked the account for a while.
  auto refused = [](int status) { return status == 401 || status == 429; };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " / " + c.password);
    for (const char* method : {"ParseDataToStore", "InitialSchema"}) {
      const Answer answer = Call(c.user, c.password, method,
                                 method == std::string("InitialSchema")
                                     ? json{{"strLocation", "site1"}, {"strUser", "alice"}}
                                     : import);
      EXPECT_TRUE(refused(answer.status)) << method << ": " << answer.status;
    }
  }
  httplib::Client page(site_->url());
  page.set_basic_auth("alice", "wrong");
  const auto shown = page.Get("/transfer?location=site1");
  ASSERT_TRUE(shown);
  EXPECT_TRUE(refused(shown->status)) << shown->status;
  // The login challenge is required with a 401 only; a locked account's 429 need not carry one.
  if (shown->status == 401) {
    EXPECT_NE(shown->get_header_value("WWW-Authenticate").find("Basic"), std::string::npos);
  }

  // The node's command line meets the same door.
  const auto sync = site_->Sync("site1", "alice", "wrong");
  EXPECT_EQ(sync.exit_code, 1) << sync.output;
  // Looking only at this step's text keeps a 401 or 429 printed elsewhere in the output from
  // passing the check.
  const std::string step = StepText(sync.output, "InitialSchema");
  EXPECT_TRUE(step.find("401") != std::string::npos || step.find("429") != std::string::npos)
      << sync.output;

  EXPECT_TRUE(Items().empty());
  EXPECT_EQ(site_->LogText(), "");
}

TEST_F(AccessTest, LocationOutsideTheAccountsListIsRefusedWithoutATrace) {
  // The login is right, so the refusal is 403 and not 401: the account is known, but its list
  // holds only site1.
  const Answer opened = Alice("InitialSchema", {{"strLocation", "site2"}, {"strUser", "alice"}});
  EXPECT_EQ(opened.status, 403);
  EXPECT_FALSE(opened.body.contains("p_nCookie")) << opened.body;
  EXPECT_EQ(Alice("ParseDataToStore",
                  {{"nCookie", -1}, {"strLocation", "site2"}, {"strUser", "alice"}})
                .status,
            403);
  EXPECT_EQ(Alice("ReportError", {{"nCookieId", -1},
                                  {"strLocation", "site2"},
                                  {"strUser", "alice"},
                                  {"strError", "error:forged\n"}})
                .status,
            403);
  // Naming an allowed user in strUser changes nothing: the login decides.
  EXPECT_EQ(Alice("ParseDataToStore", {{"nCookie", -1}, {"strLocation", "site2"}, {"strUser", "bob"}})
                .status,
            403);
  // The page takes its location from the query string instead of a JSON body and must apply the
  // same list.
  httplib::Client page(site_->url());
  page.set_basic_auth("alice", "alice-pw");
  const auto shown = page.Get("/transfer?location=site2");
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->status, 403);

  const auto sync = site_->Sync("site2", "alice", "alice-pw");
  EXPECT_EQ(sync.exit_code, 1) << sync.output;
  EXPECT_NE(StepText(sync.output, "InitialSchema").find("403"), std::string::npos) << sync.output;

  EXPECT_TRUE(Items().empty());
  EXPECT_EQ(site_->LogText(), "");
}

TEST_F(AccessTest, AnotherAccountsCookieIsRefusedWithoutATrace) {
  const int32_t cookie = Open("site1");
  ASSERT_GE(cookie, 0);
  // Opening a transfer writes a log line of its own, so the log is not empty here. Comparing with
  // this copy later shows that the refused calls added nothing.
  const std::string log_after_open = site_->LogText();
  ASSERT_NE(log_after_open.find(",site1,alice,success,load on and get schema,"), std::string::npos);

  // Bob may transfer site1 himself, so only the cookie's owner decides here.
  const json by_cookie = {{"nCookie", cookie}};
  for (const char* getter : {"GetError", "GetFtp", "GetConnect", "GetSchema", "GetDestination",
                             "GetDescriptor", "GetInnerHtml"}) {
    const Answer answer = Bob(getter, by_cookie);
    EXPECT_EQ(answer.status, 403) << getter;
    // The result field must be absent altogether; even an empty pVal would count as an answer.
    EXPECT_FALSE(answer.body.contains("pVal")) << getter << ": " << answer.body;
  }
  EXPECT_EQ(Bob("ParseDataToStore",
                {{"nCookie", cookie}, {"strLocation", "site1"}, {"strUser", "bob"}})
                .status,
            403);
  // ReportError and ClearCookie call the cookie nCookieId, while the getters and ParseDataToStore
  // call it nCookie.
  EXPECT_EQ(Bob("ReportError", {{"nCookieId", cookie},
                                {"strLocation", "site1"},
                                {"strUser", "bob"},
                                {"strError", "error:forged\n"}})
                .status,
            403);
  EXPECT_EQ(Bob("ClearCookie", {{"nCookieId", cookie}}).status, 403);
  EXPECT_TRUE(Items().empty());
  EXPECT_EQ(site_->LogText(), log_after_open);

  // The refusals left the owner's transfer as it was; its import now stores the waiting row.
  EXPECT_EQ(Alice("GetError", by_cookie).body.value("pVal", "?"), "");
  const Answer imported = Alice(
      "ParseDataToStore", {{"nCookie", cookie}, {"strLocation", "site1"}, {"strUser", "alice"}});
  EXPECT_EQ(imported.status, 200);
  EXPECT_EQ(imported.body.value("p_strError", "?"), "");
  EXPECT_EQ(Items(), std::vector<std::string>{"apples|3"});
}

TEST_F(AccessTest, AnImportRunsOnceForATransferThatTheSameAccountOpened) {
  // The account and the location are both allowed here, so the missing transfer is the only ground
  // for the 403.
  const json no_cookie = {{"nCookie", -1}, {"strLocation", "site1"}, {"strUser", "alice"}};
  EXPECT_EQ(Alice("ParseDataToStore", no_cookie).status, 403);
  EXPECT_TRUE(Items().empty());

  const int32_t cookie = Open("site1");
  ASSERT_GE(cookie, 0);
  const json by_cookie = {{"nCookie", cookie}, {"strLocation", "site1"}, {"strUser", "alice"}};
  const Answer first = Alice("ParseDataToStore", by_cookie);
  EXPECT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.body.value("p_strError", "?"), "");
  // A retry after a lost answer: refused by the site, nothing stored twice.
  const Answer retried = Alice("ParseDataToStore", by_cookie);
  EXPECT_EQ(retried.status, 403) << retried.body;
  // Other rules answer 403 as well, so the text has to show that this refusal is about the
  // repeated import.
  EXPECT_NE(retried.body.dump().find("imported already"), std::string::npos) << retried.body;
  EXPECT_EQ(Items(), std::vector<std::string>{"apples|3"});

  // A new transfer of the same uploaded file: the ledger knows it, and says so.
  const int32_t next = Open("site1");
  const Answer again = Alice("ParseDataToStore",
                             {{"nCookie", next}, {"strLocation", "site1"}, {"strUser", "alice"}});
  EXPECT_EQ(again.status, 200) << again.body;
  // Searching backwards from position 0 can match only at the very start: the result is 0 when the
  // text begins with the notice and npos otherwise.
  EXPECT_EQ(again.body.value("p_strError", "?").rfind("notice:this data file was imported before", 0),
            0u)
      << again.body;
  EXPECT_EQ(Items(), std::vector<std::string>{"apples|3"});
}

TEST_F(AccessTest, AbandonedTransferIsClearedThroughTheApi) {
  const int32_t cookie = Open("site1");
  ASSERT_GE(cookie, 0);
  // Both getters are tried before the clearing, so that the different answers afterwards can be
  // put down to ClearCookie. GetFtp's default is empty here because the check is for a text that
  // is not empty.
  EXPECT_EQ(Alice("GetError", {{"nCookie", cookie}}).body.value("pVal", "?"), "");
  EXPECT_NE(Alice("GetFtp", {{"nCookie", cookie}}).body.value("pVal", ""), "");

  const Answer cleared = Alice("ClearCookie", {{"nCookieId", cookie}});
  EXPECT_EQ(cleared.status, 200) << cleared.body;
  const Answer error = Alice("GetError", {{"nCookie", cookie}});
  EXPECT_EQ(error.status, 200) << error.body;
  // The owner of a cleared cookie still gets status 200. The reason is in GetError's pVal, while
  // GetFtp just answers an empty text.
  EXPECT_EQ(error.body.value("pVal", "?"), kWrongCookie);
  const Answer ftp = Alice("GetFtp", {{"nCookie", cookie}});
  EXPECT_EQ(ftp.status, 200) << ftp.body;
  EXPECT_EQ(ftp.body.value("pVal", "?"), "");
  // Clearing again, or clearing no cookie at all, is harmless.
  EXPECT_EQ(Alice("ClearCookie", {{"nCookieId", cookie}}).status, 200);
  EXPECT_EQ(Alice("ClearCookie", {{"nCookieId", -1}}).status, 200);
  // Still nobody else's to touch.
  EXPECT_EQ(Bob("GetError", {{"nCookie", cookie}}).status, 403);
  EXPECT_TRUE(Items().empty());
}

TEST_F(AccessTest, LogNamesTheLoggedInAccountNotTheClientsWord) {
  // The fixture creates no account named mallory, yet the call is expected to succeed, because
  // access follows the login.
  const Answer opened =
      Alice("InitialSchema", {{"strLocation", "site1"}, {"strUser", "mallory"}});
  ASSERT_EQ(opened.status, 200);
  const Answer reported = Alice("ReportError", {{"nCookieId", opened.body.value("p_nCookie", -1)},
                                                {"strLocation", "site1"},
                                                {"strUser", "mallory"},
                                                {"strError", "error:disk full\n"}});
  EXPECT_EQ(reported.status, 200);
  EXPECT_EQ(reported.body.value("p_strError", "?"), "");
  const std::string log = site_->LogText();
  EXPECT_EQ(log.find("mallory"), std::string::npos) << log;
  // The newline in the report is logged as a backslash and an n, and only then comes the real line
  // end. A report therefore stays on one log line, whatever line breaks the client sends in it.
  EXPECT_NE(log.find(",site1,alice,failed,error report from location,error:disk full\\n\r\n"),
            std::string::npos)
      << log;
}

TEST_F(AccessTest, CallsWithoutStrUserRunAsTheLoggedInAccount) {
  // strUser is always the login: a client may leave it out of every method that takes it.
  const Answer opened = Alice("InitialSchema", {{"strLocation", "site1"}});
  ASSERT_EQ(opened.status, 200) << opened.body;
  const int32_t cookie = opened.body.value("p_nCookie", -1);
  ASSERT_GE(cookie, 0);
  const Answer imported =
      Alice("ParseDataToStore", {{"nCookie", cookie}, {"strLocation", "site1"}});
  EXPECT_EQ(imported.status, 200) << imported.body;
  EXPECT_EQ(imported.body.value("p_strError", "?"), "");
  EXPECT_EQ(Items(), std::vector<std::string>{"apples|3"});
  // A report may come without an open transfer: -1 is accepted here, whereas ParseDataToStore
  // refuses it.
  const Answer reported = Alice("ReportError", {{"nCookieId", -1},
                                                {"strLocation", "site1"},
                                                {"strError", "error:disk full\n"}});
  EXPECT_EQ(reported.status, 200) << reported.body;
  // Outside the account's list it is still refused, and a method without strUser gets none.
  EXPECT_EQ(Alice("InitialSchema", {{"strLocation", "site2"}}).status, 403);
  // GetError takes no strUser, so sending one makes the request malformed (400) even though the
  // login and the cookie are right.
  EXPECT_EQ(Alice("GetError", {{"nCookie", cookie}, {"strUser", "alice"}}).status, 400);
  const std::string log = site_->LogText();
  // None of the accepted calls sent a name, so alice in these log lines can only come from the
  // login.
  EXPECT_NE(log.find(",site1,alice,success,load on and get schema,"), std::string::npos) << log;
  EXPECT_NE(log.find(",site1,alice,failed,error report from location,error:disk full\\n\r\n"),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace quay::e2e
