// Whole transfers through the real programs: harborsite hosting Harborline, the FTP server of
// scripts/with-test-servers and `ferrylink sync` with its control, into a central SQLite
// database and into the PostgreSQL server. The node's own database is SQLite.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "component/registry.h"
#include "component/registry_file.h"
#include "e2e/central_param.h"
#include "e2e/transfer_site.h"
#include "testing/test_env.h"

namespace quay::e2e {
namespace {

// Three tables, one for each operation; both halves of a schema line carry the same name, as
// the import requires. Sales with an amount not above zero stay at the node.
std::string Schema(const std::string& p) {
  // Each line holds the node's half, a colon and the central half. The sales key is sale_id plus
  // shop, as in the central PRIMARY KEY; stock marks no key because its rows are only inserted.
  // With p = "x_" the first line reads "table=x_sales,update_insert:x_sales,update_insert".
  return "table=" + p + "sales,update_insert:" + p + "sales,update_insert\n"
         "field=sale_id,int,4,key,:sale_id,int,4,key,\n"
         "field=shop,char,20,key,:shop,char,20,key,\n"
         "field=amount,double,8,,:amount,double,8,,amount>0\n"
         "field=sold_at,date,8,,:sold_at,date,8,,\n"
         "table=" + p + "stock,insert:" + p + "stock,insert\n"
         "field=item,varchar,50,,:item,varchar,50,,\n"
         "field=qty,int,4,,:qty,int,4,,\n"
         "table=" + p + "prices,update:" + p + "prices,update\n"
         "field=item,varchar,50,key,:item,varchar,50,key,\n"
         "field=price,double,8,,:price,double,8,,\n";
}

// Runs each test once per central database. SetUp creates tables and rows on both sides but starts
// nothing, so a test can still damage the node's database or pick a status and TLS before it calls
// StartSite and then Sync.
class TransferTest : public ::testing::TestWithParam<Central> {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp at once and the test body does not run, so site_ is still null
    // at this point.
    if (!quay::testing::HaveEnv("QUAY_TEST_FTP")) GTEST_SKIP();
    const std::optional<std::string> central = CentralConnect(GetParam());
    if (!central) GTEST_SKIP() << "no PostgreSQL test server";
    // The tag differs by database, and the closing underscore lets Schema, the SQL here and
    // Central() simply append the bare table name.
    prefix_ = quay::testing::TestTableName(GetParam() == Central::SQLite ? "e2e_sqlite" : "e2e_pg") + "_";
    site_ = std::make_unique<TransferSite>(*central);
    // A table of the same name left by an earlier run would make the CREATE TABLE statements below
    // fail. The drop needs site_ for its connection string, so it cannot come earlier.
    DropCentralTables();
    const bool pg = GetParam() == Central::PostgreSQL;
    const std::string date = pg ? "timestamp" : "DATETIME";
    const std::string real = pg ? "double precision" : "REAL";
    Execute(site_->central_connect(),
            "CREATE TABLE " + prefix_ + "sales (sale_id integer, shop char(20), amount " + real +
                ", sold_at " + date + ", PRIMARY KEY (sale_id, shop))");
    Execute(site_->central_connect(),
            "CREATE TABLE " + prefix_ + "stock (item varchar(50), qty integer)");
    Execute(site_->central_connect(),
            "CREATE TABLE " + prefix_ + "prices (item varchar(50) PRIMARY KEY, price " + real + ")");
    // The "update" operation needs rows to change, so prices start out filled. The values differ
    // from the node's (1.1 against 1.2, 1.4 against 1.35), which lets a test tell a stored
    // transfer from one that stored nothing.
    Execute(site_->central_connect(),
            "INSERT INTO " + prefix_ + "prices VALUES ('apples', 1.1), ('pears', 1.4)");

    const std::string node = site_->node_connect();
    Execute(node, "CREATE TABLE " + prefix_ +
                      "sales (sale_id INTEGER, shop TEXT, amount REAL, sold_at DATETIME)");
    // Sale 3 has the amount -1 and fails the schema's amount>0, so three rows here become two at
    // the central site.
    Execute(node, "INSERT INTO " + prefix_ +
                      "sales VALUES (1, 'A1', 12.5, '2026-12-01 09:15:00'), "
                      "(2, 'A1', 7.25, '2026-12-01 10:02:30'), (3, 'B2', -1, '2026-12-01 11:00:00')");
    Execute(node, "CREATE TABLE " + prefix_ + "stock (item TEXT, qty INTEGER)");
    Execute(node, "INSERT INTO " + prefix_ + "stock VALUES ('apples', 40), ('pears', 25)");
    Execute(node, "CREATE TABLE " + prefix_ + "prices (item TEXT, price REAL)");
    Execute(node, "INSERT INTO " + prefix_ + "prices VALUES ('apples', 1.2), ('pears', 1.35)");
  }

  void TearDown() override {
    // GoogleTest calls TearDown even after SetUp has skipped, and then there is no site to connect
    // through.
    if (site_) DropCentralTables();
  }

  void DropCentralTables() {
    for (const char* table : {"sales", "stock", "prices"}) {
      Execute(site_->central_connect(), "DROP TABLE IF EXISTS " + prefix_ + table);
    }
  }

  // Adds node site1 with `status`, one account "alice" for it, and starts the site.
  void StartSite(const std::string& status, bool tls = false) {
    // The order matters: WriteServerFile writes only the nodes added so far, and the server file
    // and the account must be on disk before harborsite is launched.
    TransferSite::Node node;
    node.name = "site1";
    node.status = status;
    node.schema = Schema(prefix_);
    site_->AddNode(node);
    site_->WriteServerFile();
    site_->AddAccount("alice", "alice-pw", {"site1"});
    site_->Start(tls);
  }

  // Rows come back as text with "|" between the fields, and a fixed order is needed because tests
  // compare whole lists. Within the class a bare Central now means this method; Central::SQLite
  // still finds the enum, since lookup before "::" ignores functions.
  std::vector<std::string> Central(const std::string& table, const std::string& columns,
                                   const std::string& order) {
    return Query(site_->central_connect(),
                 "SELECT " + columns + " FROM " + prefix_ + table + " ORDER BY " + order);
  }
  // PostgreSQL pads char(20) with blanks, so without trim 'A1' would read back with 18 trailing
  // spaces and not equal "1|A1|12.5".
  std::vector<std::string> Sales() { return Central("sales", "sale_id, trim(shop), amount", "sale_id"); }
  std::vector<std::string> Stock() { return Central("stock", "item, qty", "item"); }
  std::vector<std::string> Prices() { return Central("prices", "item, price", "item"); }

  std::string prefix_;
  // Created in SetUp once the central connection string is known; stays null when the test is
  // skipped.
  std::unique_ptr<TransferSite> site_;
};

using Rows = std::vector<std::string>;

// Syncs twice, with changes at the node in between. The second run has to update sale 2 and add
// sale 4, append plums to stock, and change the price of apples while that of pears stays as it
// was.
TEST_P(TransferTest, StoresAllThreeOperationsAndThenTheNodesChanges) {
  StartSite("active");
  const auto first = site_->Sync("site1", "alice", "alice-pw");
  ASSERT_EQ(first.exit_code, 0) << first.output;
  EXPECT_EQ(StepText(first.output, "GetError"), "ready");
  EXPECT_EQ(StepText(first.output, "ToTransferData"), "uploaded");
  EXPECT_EQ(StepText(first.output, "ParseDataToStore"), "stored");
  EXPECT_EQ(StepText(first.output, "outcome"), "transfer complete");
  // The node's condition keeps sale 3 at home; "update" changes the prices already there.
  EXPECT_EQ(Sales(), (Rows{"1|A1|12.5", "2|A1|7.25"}));
  EXPECT_EQ(Stock(), (Rows{"apples|40", "pears|25"}));
  EXPECT_EQ(Prices(), (Rows{"apples|1.2", "pears|1.35"}));
  // Checks a date with its seconds, which must read back as the same text from a timestamp column
  // and from a DATETIME column.
  EXPECT_EQ(Query(site_->central_connect(), "SELECT sold_at FROM " + prefix_ +
                                                "sales WHERE sale_id = 2"),
            Rows{"2026-12-01 10:02:30"});

  const std::string node = site_->node_connect();
  Execute(node, "UPDATE " + prefix_ + "sales SET amount = 7.75 WHERE sale_id = 2");
  Execute(node, "INSERT INTO " + prefix_ + "sales VALUES (4, 'B2', 3.5, '2026-12-02 08:45:10')");
  Execute(node, "UPDATE " + prefix_ + "prices SET price = 0.99 WHERE item = 'apples'");
  // Insert has no key to match on, so apples and pears left here would be stored a second time.
  // Deleting them at the node removes nothing centrally: the expected stock still lists both, plus
  // plums.
  Execute(node, "DELETE FROM " + prefix_ + "stock");
  Execute(node, "INSERT INTO " + prefix_ + "stock VALUES ('plums', 12)");

  const auto second = site_->Sync("site1", "alice", "alice-pw");
  ASSERT_EQ(second.exit_code, 0) << second.output;
  EXPECT_EQ(Sales(), (Rows{"1|A1|12.5", "2|A1|7.75", "4|B2|3.5"}));
  EXPECT_EQ(Stock(), (Rows{"apples|40", "pears|25", "plums|12"}));
  EXPECT_EQ(Prices(), (Rows{"apples|0.99", "pears|1.35"}));

  // Each transfer logs its opening and its import, in that order.
  const std::string log = site_->LogText();
  const std::string opened = ",site1,alice,success,load on and get schema,\r\n";
  const std::string stored = ",site1,alice,success,parse data and transfered to database,\r\n";
  std::string events;
  // Turns each event of site1 into one letter: O for an opening, S for an import, ? for anything
  // else, such as a failure. Two good syncs give "OSOS"; the ++at steps past the match just
  // handled so that the next search finds a later one.
  for (size_t at = 0; (at = log.find(",site1,", at)) != std::string::npos; ++at) {
    events += log.compare(at, opened.size(), opened) == 0   ? "O"
              : log.compare(at, stored.size(), stored) == 0 ? "S"
                                                            : "?";
  }
  EXPECT_EQ(events, "OSOS") << log;
}

TEST_P(TransferTest, ForbiddenNodeIsRefusedBeforeAnythingMoves) {
  StartSite("forbidden");
  const auto result = site_->Sync("site1", "alice", "alice-pw");
  EXPECT_EQ(result.exit_code, 1) << result.output;
  EXPECT_EQ(StepText(result.output, "GetError"),
            "error:now the service is forbidden at this node:site1");
  EXPECT_EQ(StepText(result.output, "ToTransferData"), "<none>");
  EXPECT_EQ(StepText(result.output, "outcome"), "failed");
  EXPECT_TRUE(Sales().empty());
  EXPECT_TRUE(Stock().empty());
  EXPECT_EQ(Prices(), (Rows{"apples|1.1", "pears|1.4"}));
  // AddNode created this file empty, so a size of 0 shows that nothing was uploaded.
  EXPECT_EQ(std::filesystem::file_size(site_->DataFile("site1")), 0u);
  EXPECT_NE(site_->LogText().find(",site1,alice,failed,load on and get schema,"
                                  "error:now the service is forbidden at this node:site1\r\n"),
            std::string::npos)
      << site_->LogText();
}

// With status "test" the sales and stock rows are stored just as with "active". What differs is
// the answer, "test" instead of "stored", and the last field of the log line, which is empty for
// an active node.
TEST_P(TransferTest, TestNodeStoresItsRowsAndAnswersTest) {
  StartSite("test");
  const auto result = site_->Sync("site1", "alice", "alice-pw");
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(StepText(result.output, "ParseDataToStore"), "test");
  EXPECT_EQ(StepText(result.output, "outcome"), "transfer complete");
  EXPECT_EQ(Sales(), (Rows{"1|A1|12.5", "2|A1|7.25"}));
  EXPECT_EQ(Stock(), (Rows{"apples|40", "pears|25"}));
  EXPECT_NE(site_->LogText().find(
                ",site1,alice,success,parse data and transfered to database,test\r\n"),
            std::string::npos)
      << site_->LogText();
}

// Follows an error that starts at the node: the client prints it under ToTransferData, passes it
// to the site through ReportError, never asks for the import and exits with 1.
TEST_P(TransferTest, ClientFailureIsReportedAndLoggedAndStoresNothing) {
  // The node's database lacks a table its schema names: the extraction fails at the node.
  Execute(site_->node_connect(), "DROP TABLE " + prefix_ + "stock");
  StartSite("active");
  const auto result = site_->Sync("site1", "alice", "alice-pw");
  EXPECT_EQ(result.exit_code, 1) << result.output;
  const std::string report = StepText(result.output, "ToTransferData");
  EXPECT_EQ(report.rfind("error:", 0), 0u) << result.output;
  EXPECT_NE(report.find("\nerror:when extract data"), std::string::npos) << result.output;
  // The console shows real line breaks; the two-character escape belongs to the log alone.
  EXPECT_EQ(result.output.find("\\n"), std::string::npos) << result.output;
  EXPECT_EQ(StepText(result.output, "ReportError"), "logged");
  EXPECT_EQ(StepText(result.output, "ParseDataToStore"), "<none>");
  EXPECT_EQ(StepText(result.output, "outcome"), "failed");
  EXPECT_TRUE(Sales().empty());
  EXPECT_EQ(Prices(), (Rows{"apples|1.1", "pears|1.4"}));

  // The client's own text ends the log's last event, on that event's one line: its line
  // breaks are written as \n escapes.
  const std::string log = site_->LogText();
  const std::string event = ",site1,alice,failed,error report from location,";
  const size_t at = log.find(event);
  ASSERT_NE(at, std::string::npos) << log;
  // Takes everything up to the end of the log. Finding no line break in it, once the closing CR LF
  // is cut off, therefore proves both that the event is the last one and that it fills a single
  // line.
  std::string logged = log.substr(at + event.size());
  // With fewer than two characters, size() - 2 would wrap around and substr would throw.
  ASSERT_GE(logged.size(), 2u);
  EXPECT_EQ(logged.substr(logged.size() - 2), "\r\n");
  logged.resize(logged.size() - 2);
  EXPECT_EQ(logged.find_first_of("\r\n"), std::string::npos) << logged;
  std::string unescaped;
  // Turns each backslash and n back into one line break, with the inner ++i skipping the n. At the
  // last character compare sees only one character, which cannot match, so it is copied as it is.
  for (size_t i = 0; i < logged.size(); ++i) {
    if (logged.compare(i, 2, "\\n") == 0) {
      unescaped += '\n';
      ++i;
    } else {
      unescaped += logged[i];
    }
  }
  while (!unescaped.empty() && unescaped.back() == '\n') unescaped.pop_back();
  // StepText rebuilt the report from its indented console lines, so both sides now hold plain line
  // breaks, and the log must carry the same text that the user saw.
  EXPECT_EQ(unescaped, report);
}

// A node whose registry names a class without ToTransferData (a wrong or outdated control)
// uploads nothing: the sync must say so and must not have the site import the data file an
// earlier transfer left there.
TEST_P(TransferTest, ControlThatCannotRunIsAFailureAndTheOldDataFileStaysUnimported) {
  StartSite("active");
  const auto first = site_->Sync("site1", "alice", "alice-pw");
  ASSERT_EQ(first.exit_code, 0) << first.output;
  // The test proves something only if a filled data file from the first sync is there to be
  // imported by mistake.
  ASSERT_GT(std::filesystem::file_size(site_->DataFile("site1")), 0u);

  std::string error;
  // This comes after StartSite because Start registers the control's library. The ASSERT_TRUE
  // inside leaves only the lambda, not the test.
  ASSERT_EQ(UpdateRegistry(DefaultRegistryPath(),
                           [](Registry& registry) {
                             // Points the control's name at another registered class. That class
                             // exists but has no ToTransferData, so the failure shows up as an
                             // unknown method and not as an unknown class.
                             const auto other = registry.GetValue(u"Harborline.Harborgate\\CLSID");
                             ASSERT_TRUE(other.has_value());
                             registry.SetValue(u"Ferrylink.FerrylinkCtrl\\CLSID", u"", *other);
                           },
                           &error),
            0)
      << error;

  const auto result = site_->Sync("site1", "alice", "alice-pw");
  EXPECT_EQ(result.exit_code, 1) << result.output;
  EXPECT_EQ(StepText(result.output, "ToTransferData"),
            "error:the node cannot run its transfer control: unknown method ToTransferData")
      << result.output;
  EXPECT_EQ(StepText(result.output, "ReportError"), "logged") << result.output;
  EXPECT_EQ(StepText(result.output, "import"), "<none>") << result.output;
  EXPECT_EQ(StepText(result.output, "ParseDataToStore"), "<none>") << result.output;
  EXPECT_EQ(StepText(result.output, "outcome"), "failed") << result.output;
  // The insert table would hold every row twice had the old file been imported again.
  EXPECT_EQ(Stock(), (Rows{"apples|40", "pears|25"}));

  const std::string log = site_->LogText();
  // The search for a successful import begins at the failure event, because the first sync's own
  // success line stands before it. Should the failure event be absent, this check would pass by
  // itself; the next one demands that event.
  EXPECT_EQ(log.find(",site1,alice,success,parse data and transfered to database,",
                     log.find(",site1,alice,failed,error report from location,")),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(",site1,alice,failed,error report from location,error:the node cannot run "
                     "its transfer control: unknown method ToTransferData"),
            std::string::npos)
      << log;
}

// Both syncs go to the same running site with the same account; the --ca-cert option is the one
// difference between being refused and being served.
TEST_P(TransferTest, OverHttpsTheNodeTrustsOnlyTheSitesCertificate) {
  StartSite("active", /*tls=*/true);
  ASSERT_EQ(site_->url().rfind("https://127.0.0.1:", 0), 0u) << site_->url();

  // The node's system store does not know the site's self-signed certificate: no request
  // goes through, so nothing is opened, logged or stored.
  const auto untrusted = site_->Sync("site1", "alice", "alice-pw");
  EXPECT_EQ(untrusted.exit_code, 1) << untrusted.output;
  EXPECT_NE(StepText(untrusted.output, "InitialSchema").find("certificate"), std::string::npos)
      << untrusted.output;
  EXPECT_EQ(StepText(untrusted.output, "GetError"), "<none>") << untrusted.output;
  EXPECT_EQ(site_->LogText(), "");

  // The certificate is self-signed, so it serves as its own authority and can be handed to the
  // client directly.
  const auto trusted =
      site_->Sync("site1", "alice", "alice-pw", {"--ca-cert", site_->ca_cert().string()});
  ASSERT_EQ(trusted.exit_code, 0) << trusted.output;
  EXPECT_EQ(Sales(), (Rows{"1|A1|12.5", "2|A1|7.25"}));
  EXPECT_EQ(Prices(), (Rows{"apples|1.2", "pears|1.35"}));
}

// The steps a pipe sees (one line each, no redrawn counts) and what stays in the node's working
// folder: nothing after an import, everything after a failure or with --keep-files.
TEST_P(TransferTest, ShowsItsStepsAndSettlesItsLocalFiles) {
  StartSite("active");
  // One sync and what it must leave behind; extra is appended to the client's command line.
  struct Case {
    const char* what;
    std::vector<std::string> extra;
    bool breakNode;  // the node loses a table: the extraction fails
    int exitCode;
    const char* files;  // the "local files" step, up to its first ':' when it lists them
    size_t left;        // files left in ./ferrylink
  };
  // The cases share one site and run in order. Two of them import, so the central stock receives
  // its rows twice, which does no harm here because this test reads no central table.
  const Case cases[] = {
      {"imported", {}, false, 0, "removed", 0},
      {"imported, --keep-files", {"--keep-files"}, false, 0, "kept", 2},
      {"failed at the node", {}, true, 1, "kept for diagnosis", 2},
  };
  const std::filesystem::path working = site_->node_dir() / "ferrylink";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Files kept by the case before would otherwise be counted again.
    std::filesystem::remove_all(working);
    // Renamed and not dropped, so that the table returns with its rows right after the sync and
    // the node is whole again for whatever follows.
    if (c.breakNode) Execute(site_->node_connect(), "ALTER TABLE " + prefix_ + "stock RENAME TO " +
                                                        prefix_ + "stock_gone");
    const auto result = site_->Sync("site1", "alice", "alice-pw", c.extra);
    if (c.breakNode) Execute(site_->node_connect(), "ALTER TABLE " + prefix_ + "stock_gone RENAME TO " +
                                                        prefix_ + "stock");
    EXPECT_EQ(result.exit_code, c.exitCode) << result.output;
    const std::string files = StepText(result.output, "local files");
    // "removed" has no colon: find then returns npos and substr yields the whole text, so one
    // comparison serves both forms.
    EXPECT_EQ(files.substr(0, files.find(':')), c.files) << result.output;
    size_t left = 0;
    // The folder may be absent, and directory_iterator would throw on a missing path.
    if (std::filesystem::exists(working))
      for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(working)) ++left;
    EXPECT_EQ(left, c.left) << result.output;
    EXPECT_EQ(result.output.find('\r'), std::string::npos) << "a pipe gets no redrawn counts";
    if (c.breakNode) {
      EXPECT_EQ(StepText(result.output, "import"), "<none>") << result.output;
      continue;
    }
    // Each table's rows (the condition keeps sale 3 at home), then the upload and the wait.
    EXPECT_NE(result.output.find("extracted:         " + prefix_ + "sales: 2 rows\n"),
              std::string::npos) << result.output;
    // Searches the whole output because "extracted" is printed once per table and StepText returns
    // only the first. The name and its blanks fill 19 columns, the same width as StepText's
    // indent.
    EXPECT_NE(result.output.find("extracted:         " + prefix_ + "prices: 2 rows\n"),
              std::string::npos) << result.output;
    const std::string uploaded = StepText(result.output, "uploaded");
    // A text such as "1234 bytes" is checked in two parts: from the first blank on it must be "
    // bytes", and stoll below reads the digits before that blank.
    EXPECT_EQ(uploaded.substr(uploaded.find(' ')), " bytes") << result.output;
    EXPECT_GT(std::stoll(uploaded), 0) << result.output;
    EXPECT_EQ(StepText(result.output, "import"), "waiting for the central site to store the rows");
    EXPECT_LT(result.output.find("uploaded:"), result.output.find("import:"));
    EXPECT_LT(result.output.find("import:"), result.output.find("ParseDataToStore:"));
  }
}

// Gives each test above two instances, named by CentralName; the PostgreSQL one skips itself when
// no such server is available.
INSTANTIATE_TEST_SUITE_P(Central, TransferTest,
                         ::testing::Values(Central::SQLite, Central::PostgreSQL), CentralName);

}  // namespace
}  // namespace quay::e2e
