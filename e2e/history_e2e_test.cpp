// The transfer history end to end: real transfers through harborsite, the FTP server and
// `ferrylink sync` (a success, an import the central database refuses, a node whose own side
// fails and reports it, a forbidden node), then what the history API, `quayctl history`, the
// metrics and the pages make of them, and who may read what. Once with the history in the
// site's own SQLite file, once in the central PostgreSQL database.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>
#include <set>
#include <thread>

#include "e2e/transfer_site.h"
#include "testing/test_env.h"

namespace quay::e2e {
namespace {

using nlohmann::json;

// Decides where the history of one test run is kept. SetUp turns the value into a site:
// CentralPostgres passes a PostgreSQL connect string to TransferSite and writes history.conf,
// while SiteSqlite leaves the string empty and writes no such file. The tests never look at the
// value again, so the same expectations hold for both stores.
enum class Store { SiteSqlite, CentralPostgres };

// gtest appends this text to the test's name, so it must be unique per value and hold only
// letters, digits and underscores, as in
// History/HistoryTest.MetricsCountTheTransfersByOutcome/SiteSQLite.
std::string StoreName(const ::testing::TestParamInfo<Store>& info) {
  return info.param == Store::SiteSqlite ? "SiteSQLite" : "CentralPostgreSQL";
}

// A status of 0 means that no answer came. It equals no HTTP status, so a caller's status check
// fails as well.
struct Page {
  int status = 0;
  std::string body;
};

class HistoryTest : public ::testing::TestWithParam<Store> {
 protected:
  // Builds a new site with four nodes, each meant to end its transfer differently, then starts it.
  // The order matters: site_ must exist before DropTables and Execute use its connect strings, and
  // the nodes, accounts and history.conf are in place before Start. A skip returns early and
  // leaves site_ null.
  void SetUp() override {
    if (!quay::testing::HaveEnv("QUAY_TEST_FTP")) GTEST_SKIP();
    std::string central;
    if (GetParam() == Store::CentralPostgres) {
      central = quay::testing::PostgresConnectString();
      if (central.empty()) GTEST_SKIP();
    }
    // Node names differ per test: a history in the shared PostgreSQL database is seen by
    // every test that runs at the same time.
    p_ = quay::testing::TestTableName("hist");
    ok_ = p_ + "_ok";
    bad_ = p_ + "_bad";
    client_ = p_ + "_cli";
    // Holds the characters that HTML gives a meaning, and a double quote, which also ends a
    // metrics label value. The page and metrics tests look for their escaped forms.
    forbidden_ = p_ + "_<b>&\"'";
    site_ = std::make_unique<TransferSite>(central);
    // Clears tables of the same names from the central database first, as the CREATE TABLE below
    // fails if one is still there.
    DropTables();
    Execute(site_->central_connect(), "CREATE TABLE " + p_ + "items (item varchar(50), qty integer)");
    const std::string node = site_->node_connect();
    Execute(node, "CREATE TABLE " + p_ + "items (item TEXT, qty INTEGER)");
    Execute(node, "INSERT INTO " + p_ + "items VALUES ('apples', 3), ('pears', 5)");
    // Created at the node and not in the central database: the node of bad_ can read and upload
    // its row, and the failure comes later, at the import.
    Execute(node, "CREATE TABLE " + p_ + "extra (item TEXT)");
    Execute(node, "INSERT INTO " + p_ + "extra VALUES ('figs')");

    // Registers a node whose schema copies a table onto one of the same name. The qty field is
    // added for the items table alone, because extra has just the item column and a SELECT of qty
    // there would fail at the node.
    auto add = [&](const std::string& name, const std::string& status, const std::string& table) {
      TransferSite::Node n;
      n.name = name;
      n.status = status;
      n.schema = "table=" + table + ",insert:" + table + ",insert\n"
                 "field=item,varchar,50,,:item,varchar,50,,\n" +
                 (table == p_ + "items" ? "field=qty,int,4,,:qty,int,4,,\n" : "");
      site_->AddNode(n);
    };
    add(ok_, "active", p_ + "items");
    add(bad_, "active", p_ + "extra");          // the central database has no such table
    add(client_, "active", p_ + "absent");      // nor has the node's
    add(forbidden_, "forbidden", p_ + "items");
    site_->WriteServerFile();
    site_->AddAccount("alice", "alice-pw", {ok_, bad_, client_, forbidden_});
    site_->AddAccount("bob", "bob-pw", {ok_});
    // An administrator with an empty list of locations: the tests use it to read the history of
    // all four nodes, not to transfer.
    site_->AddAccount("root", "root-pw", {}, /*admin=*/true);
    if (GetParam() == Store::CentralPostgres) {
      // The temporary stream is closed at the end of this statement, so the file is complete on
      // disk before the site starts.
      std::ofstream(site_->site_dir() / "history.conf") << "# shared by every host\nstore = central\n";
    }
    site_->Start();
  }

  void TearDown() override {
    // gtest calls TearDown after a skipped SetUp too, and then there is no site to take a connect
    // string from.
    if (site_) DropTables();
  }

  // Works on the central database alone. IF EXISTS lets it run before the first creation and also
  // for extra, which SetUp does not create there; dropping it keeps the import of bad_ failing as
  // intended.
  void DropTables() {
    for (const char* t : {"items", "extra"}) {
      Execute(site_->central_connect(), "DROP TABLE IF EXISTS " + p_ + t);
    }
  }

  // Sends one GET on a new client, without credentials if the user is empty. A missing answer is
  // recorded as a failure but does not stop the test.
  Page Get(const std::string& user, const std::string& password, const std::string& path) {
    httplib::Client client(site_->url());
    if (!user.empty()) client.set_basic_auth(user, password);
    const auto response = client.Get(path);
    if (!response) {
      ADD_FAILURE() << "no answer to " << path;
      return {};
    }
    return {response->status, response->body};
  }
  Page Root(const std::string& path) { return Get("root", "root-pw", path); }
  Page Bob(const std::string& path) { return Get("bob", "bob-pw", path); }

  // The four transfers, each checked at the node.
  void RunFourTransfers() {
    const auto ok = site_->Sync(ok_, "alice", "alice-pw");
    ASSERT_EQ(ok.exit_code, 0) << ok.output;
    const auto bad = site_->Sync(bad_, "alice", "alice-pw");
    ASSERT_EQ(bad.exit_code, 1) << bad.output;
    // The node's own step succeeded, so the exit code of 1 comes from the import at the site.
    ASSERT_EQ(StepText(bad.output, "ToTransferData"), "uploaded") << bad.output;
    const auto client = site_->Sync(client_, "alice", "alice-pw");
    ASSERT_EQ(client.exit_code, 1) << client.output;
    ASSERT_EQ(StepText(client.output, "ReportError"), "logged") << client.output;
    const auto forbidden = site_->Sync(forbidden_, "alice", "alice-pw");
    ASSERT_EQ(forbidden.exit_code, 1) << forbidden.output;
  }

  // Reads one location's records as root. The name is encoded because the & in forbidden_ would
  // otherwise start a new query parameter. Parsing without exceptions turns a malformed body into
  // a value that is no array; that is recorded as a failure and an empty array is returned, so the
  // caller's size check fails too.
  json History(const std::string& location) {
    const Page page = Root("/api/history?location=" + httplib::detail::encode_query_param(location));
    EXPECT_EQ(page.status, 200) << page.body;
    json list = json::parse(page.body, nullptr, false);
    EXPECT_TRUE(list.is_array()) << page.body;
    return list.is_array() ? list : json::array();
  }

  std::string p_, ok_, bad_, client_, forbidden_;
  std::unique_ptr<TransferSite> site_;
};

TEST_P(HistoryTest, EveryTransferIsRecordedWithItsOutcomeAndRows) {
  // time() cuts to whole seconds; the further second leaves slack between this clock reading and
  // the recorded start.
  const double before = static_cast<double>(std::time(nullptr)) - 1;
  RunFourTransfers();

  const json ok = History(ok_);
  // Must stop the test on a wrong size, since indexing a const json array past its end is
  // undefined.
  ASSERT_EQ(ok.size(), 1u) << ok;
  EXPECT_EQ(ok[0]["status"], "success");
  EXPECT_EQ(ok[0]["account"], "alice");
  EXPECT_EQ(ok[0]["source"], "harborsite");
  EXPECT_EQ(ok[0]["outcome"], "");
  EXPECT_EQ(ok[0]["failure"], "");
  EXPECT_EQ(ok[0]["rows_moved"], 2);
  EXPECT_EQ(ok[0]["tables"], (json::array({{{"table", p_ + "items"}, {"rows_read", 2},
                                            {"rows_inserted", 2}, {"rows_updated", 0}}})));
  EXPECT_GE(ok[0]["started"].get<double>(), before);
  EXPECT_GE(ok[0]["ended"].get<double>(), ok[0]["started"].get<double>());
  EXPECT_TRUE(ok[0]["import_seconds"].is_number());

  const json bad = History(bad_);
  ASSERT_EQ(bad.size(), 1u) << bad;
  EXPECT_EQ(bad[0]["status"], "failed");
  EXPECT_EQ(bad[0]["failure"], "import");
  // rfind with position 0 can match only at the start, so this checks a prefix; the text after the
  // first line is left open.
  EXPECT_EQ(bad[0]["outcome"].get<std::string>().rfind("error:restore data failed\n", 0), 0u) << bad;
  EXPECT_TRUE(bad[0]["rows_moved"].is_null()) << "a refused import moved nothing";
  EXPECT_EQ(bad[0]["tables"], json::array());

  const json client = History(client_);
  ASSERT_EQ(client.size(), 1u) << client;
  EXPECT_EQ(client[0]["failure"], "client");
  EXPECT_NE(client[0]["outcome"].get<std::string>().find("error:when extract data \n"),
            std::string::npos) << client;
  // The node failed before uploading, so there was no import to time. The refused import of bad_
  // does count as timed, as the metrics test shows.
  EXPECT_TRUE(client[0]["import_seconds"].is_null());

  const json forbidden = History(forbidden_);
  ASSERT_EQ(forbidden.size(), 1u) << forbidden;
  EXPECT_EQ(forbidden[0]["failure"], "refused");
  EXPECT_EQ(forbidden[0]["outcome"],
            "error:now the service is forbidden at this node:" + forbidden_);

  // The text log is the component's own: one line per event, nothing more.
  const std::string log = site_->LogText();
  size_t events = 0;
  // Counts the location fields. Table names do not match, because the prefix is followed there by
  // "items" or "extra" and not by an underscore. Moving on by one character keeps the same match
  // from being found again.
  for (size_t at = 0; (at = log.find("," + p_ + "_", at)) != std::string::npos; ++at) ++events;
  EXPECT_EQ(events, 7u) << log;  // four openings, two imports, one error report

  // quayctl reads the same store from the site folder.
  const auto listed = ChildProcess::Run({QUAY_E2E_QUAYCTL_PATH, "history", ok_, "--json"},
                                        site_->site_dir());
  ASSERT_EQ(listed.exit_code, 0) << listed.output;
  const json from_tool = json::parse(listed.output, nullptr, false);
  ASSERT_TRUE(from_tool.is_array()) << listed.output;
  ASSERT_EQ(from_tool.size(), 1u);
  EXPECT_EQ(from_tool[0]["id"], ok[0]["id"]);
  const auto lines = ChildProcess::Run({QUAY_E2E_QUAYCTL_PATH, "history", bad_}, site_->site_dir());
  ASSERT_EQ(lines.exit_code, 0) << lines.output;
  EXPECT_NE(lines.output.find("\t" + bad_ + "\talice\tfailed (import)\t-\t"), std::string::npos)
      << lines.output;
  // The tool prints the line break as a backslash and an n, which keeps a record on one line.
  EXPECT_NE(lines.output.find("error:restore data failed\\n"), std::string::npos) << lines.output;
}

TEST_P(HistoryTest, MetricsCountTheTransfersByOutcome) {
  RunFourTransfers();
  const Page metrics = Root("/metrics");
  ASSERT_EQ(metrics.status, 200) << metrics.body;
  const std::string& m = metrics.body;
  // Looks for a whole line. Without the closing line break, an expected value of 1 would also
  // match 10 or 12.
  auto has = [&](const std::string& line) {
    EXPECT_NE(m.find("\n" + line + "\n"), std::string::npos) << line << "\n" << m;
  };
  has("# TYPE quay_transfers_total counter");
  has("quay_transfers_total{location=\"" + ok_ + "\",outcome=\"success\"} 1");
  has("quay_transfers_total{location=\"" + bad_ + "\",outcome=\"import\"} 1");
  has("quay_transfers_total{location=\"" + client_ + "\",outcome=\"client\"} 1");
  // A label value keeps its markup and escapes its double quote.
  has("quay_transfers_total{location=\"" + p_ + "_<b>&\\\"'\",outcome=\"refused\"} 1");
  has("quay_rows_moved_total{location=\"" + ok_ + "\"} 2");
  has("quay_rows_moved_total{location=\"" + bad_ + "\"} 0");
  has("# TYPE quay_import_duration_seconds histogram");
  has("quay_import_duration_seconds_count{location=\"" + ok_ + "\"} 1");
  // The +Inf bucket holds all observations, so 1 here says that the refused import was timed,
  // although it moved 0 rows.
  has("quay_import_duration_seconds_bucket{location=\"" + bad_ + "\",le=\"+Inf\"} 1");
  has("quay_import_duration_seconds_count{location=\"" + client_ + "\"} 0");
  EXPECT_NE(m.find("quay_last_success_timestamp_seconds{location=\"" + ok_ + "\"} "),
            std::string::npos) << m;
  // A location that never succeeded has no such series at all, not one with the value 0.
  EXPECT_EQ(m.find("quay_last_success_timestamp_seconds{location=\"" + bad_ + "\"}"),
            std::string::npos) << m;
}

TEST_P(HistoryTest, DashboardMarksTheFailingNodesAndEscapesEveryName) {
  RunFourTransfers();
  const Page page = Root("/?status=all");
  ASSERT_EQ(page.status, 200) << page.body;
  const std::string& html = page.body;
  EXPECT_NE(html.find("<tr class='node state-ok' data-location='" + ok_ + "'>"),
            std::string::npos) << html;
  EXPECT_NE(html.find("<tr class='node state-failed late' data-location='" + bad_ + "'>"),
            std::string::npos) << html;
  const std::string escaped = p_ + "_&lt;b&gt;&amp;&quot;&#39;";
  EXPECT_NE(html.find("<tr class='node state-failed late' data-location='" + escaped + "'>"),
            std::string::npos) << html;
  // Searches the whole page for the raw name, so an unescaped use outside the row's attribute is
  // caught too.
  EXPECT_EQ(html.find("_<b>"), std::string::npos) << "a name became markup";

  // Filtered to the failures, sorted by the time of the last failure.
  const Page failed = Root("/dashboard?status=failed&sort=failure&order=desc");
  ASSERT_EQ(failed.status, 200);
  // The closing quote is part of the pattern, so a longer name that starts the same way cannot
  // match.
  EXPECT_EQ(failed.body.find("data-location='" + ok_ + "'"), std::string::npos);
  const size_t forbidden_row = failed.body.find("data-location='" + escaped + "'");
  const size_t bad_row = failed.body.find("data-location='" + bad_ + "'");
  ASSERT_NE(forbidden_row, std::string::npos);
  ASSERT_NE(bad_row, std::string::npos);
  EXPECT_LT(forbidden_row, bad_row) << "the latest failure comes first";

  const Page node = Root("/node/" + httplib::detail::encode_query_param(ok_));
  ASSERT_EQ(node.status, 200) << node.body;
  EXPECT_NE(node.body.find("<svg id='rows-plot'"), std::string::npos);
  EXPECT_NE(node.body.find("<circle class='point'"), std::string::npos);
}

TEST_P(HistoryTest, NodeAccountReadsOnlyItsOwnLocations) {
  RunFourTransfers();
  // A call refused at the door is no transfer: it leaves no record.
  httplib::Client api(site_->url());
  api.set_basic_auth("bob", "bob-pw");
  const auto refused = api.Post("/api/InitialSchema",
                                json{{"strLocation", bad_}, {"strUser", "alice"}}.dump(),
                                "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  EXPECT_EQ(History(bad_).size(), 1u);

  EXPECT_EQ(Bob("/dashboard").status, 403);
  const Page home = Bob("/");
  EXPECT_EQ(home.status, 200);
  EXPECT_EQ(home.body.find("id='nodes'"), std::string::npos) << "a node account saw the dashboard";
  EXPECT_EQ(Bob("/node/" + httplib::detail::encode_query_param(bad_)).status, 403);
  EXPECT_EQ(Bob("/api/history?location=" + bad_).status, 403);
  EXPECT_EQ(Bob("/node/" + ok_).status, 200);

  const Page own = Bob("/api/history");
  ASSERT_EQ(own.status, 200);
  const json list = json::parse(own.body, nullptr, false);
  ASSERT_TRUE(list.is_array()) << own.body;
  for (const json& r : list) EXPECT_EQ(r["location"], ok_) << r;
  // Without this, an empty list would pass the loop above unchecked.
  EXPECT_FALSE(list.empty());

  const Page metrics = Bob("/metrics");
  ASSERT_EQ(metrics.status, 200);
  EXPECT_NE(metrics.body.find(ok_), std::string::npos);
  EXPECT_EQ(metrics.body.find(bad_), std::string::npos) << metrics.body;

  for (const char* path : {"/", "/dashboard", "/metrics", "/api/history"}) {
    // A wrong password gives 401 even on /dashboard, where bob's right one gives 403.
    EXPECT_EQ(Get("bob", "wrong", path).status, 401) << path;
  }
  // Asked as root, so the refusal can only concern the malformed time and not the rights.
  EXPECT_EQ(Root("/api/history?since=yesterday").status, 400);
}

TEST_P(HistoryTest, TwoTransfersAtOnceAreRecordedApart) {
  ChildProcess::Result by_alice, by_bob;
  // Each thread writes a result of its own, and both are read only after the join.
  std::thread alice([&] { by_alice = site_->Sync(ok_, "alice", "alice-pw"); });
  by_bob = site_->Sync(ok_, "bob", "bob-pw");
  alice.join();
  ASSERT_EQ(by_alice.exit_code, 0) << by_alice.output;
  ASSERT_EQ(by_bob.exit_code, 0) << by_bob.output;
  const json list = History(ok_);
  ASSERT_EQ(list.size(), 2u) << list;
  EXPECT_NE(list[0]["id"], list[1]["id"]);
  // A set, because either transfer may be listed first.
  std::set<std::string> accounts;
  int64_t moved = 0;
  for (const json& r : list) {
    accounts.insert(r["account"].get<std::string>());
    EXPECT_EQ(r["status"], "success") << r;
    moved += r["rows_moved"].get<int64_t>();
  }
  EXPECT_EQ(accounts, (std::set<std::string>{"alice", "bob"}));
  // The same file twice: the site stores it once and the other import answers a notice. The
  // history counts exactly what the central table received.
  const auto stored = Query(site_->central_connect(), "SELECT count(*) FROM " + p_ + "items");
  ASSERT_EQ(stored.size(), 1u);
  // If one import stores the 2 rows and the other moves 0, the sum is 2 and so is the count. The
  // count arrives as text, hence the conversion.
  EXPECT_EQ(std::to_string(moved), stored[0]);
}

// Runs each test once per store; the PostgreSQL runs skip themselves when no connect string is
// configured.
INSTANTIATE_TEST_SUITE_P(History, HistoryTest,
                         ::testing::Values(Store::SiteSqlite, Store::CentralPostgres), StoreName);

}  // namespace
}  // namespace quay::e2e
