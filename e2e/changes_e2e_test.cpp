// Whole transfers of a node that sends changed rows only (`rows=changes`): a table of cases
// run one after another against the same node, on both central engines, both node engines
// and both transports, each checked against what the centre must hold and what the sync says
// it sent; and syncs killed at every step, which must still converge on the node's rows with
// nothing skipped.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "e2e/transfer_site.h"
#include "testing/test_env.h"

namespace quay::e2e {
namespace {

namespace fs = std::filesystem;

enum class Engine { SQLite, PostgreSQL };
enum class Transport { Site, Ftp };
using Param = std::tuple<Engine, Engine, Transport>;  // central, node, transport

std::string ParamName(const ::testing::TestParamInfo<Param>& info) {
  const auto engine = [](Engine e) { return e == Engine::SQLite ? "SQLite" : "PostgreSQL"; };
  return std::string("Central") + engine(std::get<0>(info.param)) + "Node" +
         engine(std::get<1>(info.param)) +
         (std::get<2>(info.param) == Transport::Site ? "Site" : "Ftp");
}

// Replaces every "{T}" of `sql` with `table`.
std::string ForTable(std::string sql, const std::string& table) {
  for (size_t at = sql.find("{T}"); at != std::string::npos; at = sql.find("{T}", at)) {
    sql.replace(at, 3, table);
  }
  return sql;
}

class ChangesTest : public ::testing::TestWithParam<Param> {
 protected:
  void SetUp() override {
    const auto [central_engine, node_engine, transport] = GetParam();
    std::string central, node;
    if (central_engine == Engine::PostgreSQL) {
      central = quay::testing::PostgresConnectString();
      if (central.empty()) GTEST_SKIP() << "no PostgreSQL test server";
    }
    if (node_engine == Engine::PostgreSQL) {
      node = quay::testing::PostgresNodeConnectString();
      if (node.empty()) GTEST_SKIP() << "no PostgreSQL test server";
    }
    if (transport == Transport::Ftp && !quay::testing::HaveEnv("QUAY_TEST_FTP")) {
      GTEST_SKIP() << "no FTP test server";
    }
    table_ = quay::testing::TestTableName("chg");
    mirror_ = table_ + "m";
    insert_ = table_ + "i";
    site_ = std::make_unique<TransferSite>(central);
    node_connect_ = node.empty() ? site_->node_connect() : node;
    for (const std::string& connect : {site_->central_connect(), node_connect_}) {
      for (const std::string& table : {table_, mirror_, insert_}) {
        Execute(connect, "DROP TABLE IF EXISTS " + table);
        Execute(connect, "CREATE TABLE " + table + " (id integer" +
                             (table == insert_ ? "" : " PRIMARY KEY") + ", label varchar(200))");
      }
    }
    const auto schema = [](const std::string& table, const std::string& operation) {
      return "table=" + table + "," + operation + ":" + table + "," + operation + "\n" +
             "field=id,int,4,key,:id,int,4,key,\n" +
             "field=label,varchar,200,,:label,varchar,200,,\n";
    };
    // Dock: an update_insert table and a mirror table; Shed: an insert table.
    TransferSite::Node dock;
    dock.name = "Dock";
    dock.connect = node;
    dock.rows = "changes";
    if (transport == Transport::Site) dock.transport = "site";
    dock.schema = schema(table_, "update_insert") + schema(mirror_, "mirror");
    site_->AddNode(dock);
    TransferSite::Node shed = dock;
    shed.name = "Shed";
    shed.schema = schema(insert_, "insert");
    site_->AddNode(shed);
    site_->WriteServerFile();
    password_ = RandomPassword();
    site_->AddAccount("dock", password_, {"Dock", "Shed"});
    site_->Start();
  }

  void TearDown() override {
    if (!site_) return;
    for (const std::string& table : {table_, mirror_, insert_}) {
      Execute(site_->central_connect(), "DROP TABLE IF EXISTS " + table);
      Execute(node_connect_, "DROP TABLE IF EXISTS " + table);
    }
  }

  std::vector<std::string> Rows(const std::string& connect, const std::string& table = "") {
    return Query(connect,
                 "SELECT id, label FROM " + (table.empty() ? table_ : table) + " ORDER BY id, label");
  }

  // Runs a node's SQL, with "#lose" and "#damage" done to the state file instead.
  void AtNode(const std::vector<std::string>& statements, const std::string& table,
              const std::string& location = "Dock") {
    for (const std::string& sql : statements) {
      if (sql == "#lose") {
        ASSERT_TRUE(fs::remove(StateFile(location)));
      } else if (sql == "#damage") {
        quay::testing::WriteFile(StateFile(location), std::string(4096, 'x'));
      } else {
        Execute(node_connect_, ForTable(sql, table));
      }
    }
  }

  // "N rows sent, M unchanged, D deleted" of `table` in a sync's output, as {N, D}.
  static std::pair<std::string, std::string> SentAndDeleted(const std::string& output,
                                                            const std::string& table) {
    const std::string counts = StepText(output, "table " + table);
    const size_t deleted_end = counts.find(" deleted");
    const size_t deleted_start = counts.rfind(' ', deleted_end - 1);
    return {counts.substr(0, counts.find(" rows sent")),
            deleted_end == std::string::npos
                ? counts
                : counts.substr(deleted_start + 1, deleted_end - deleted_start - 1)};
  }

  // An update_insert table at the centre: every node row as it is now, and every key the
  // node ever sent with its last values.
  void Stored() {
    for (const std::string& row : Rows(node_connect_)) {
      model_[std::stoll(row.substr(0, row.find('|')))] = row;
    }
  }
  std::vector<std::string> Model() const {
    std::vector<std::string> rows;
    for (const auto& [id, row] : model_) rows.push_back(row);
    return rows;
  }

  fs::path StateFile(const std::string& location = "Dock") const {
    return site_->node_dir() / "ferrylink" / (location + ".rows");
  }

  std::string table_, mirror_, insert_, password_, node_connect_;
  std::unique_ptr<TransferSite> site_;
  std::map<int64_t, std::string> model_;
};

TEST_P(ChangesTest, EachSyncSendsWhatChangedAndTheCentreFollows) {
  struct Case {
    const char* what;
    std::vector<std::string> node_sql;  // "#lose", "#damage": do that to the state file
    int64_t sent;
    const char* notice;  // a part of the "rows" step's text; "" for no notice
  };
  const Case cases[] = {
      {"the first sync sends every row",
       {"INSERT INTO {T} VALUES (1,'a'),(2,'b'),(3,'c'),(4,'d'),(5,'e')"}, 5,
       "no row state yet"},
      {"nothing changed", {}, 0, ""},
      {"a row changed", {"UPDATE {T} SET label='b2' WHERE id=2"}, 1, ""},
      {"a row inserted", {"INSERT INTO {T} VALUES (6,'f')"}, 1, ""},
      // The same row bytes as the first file's: the centre must store them again.
      {"a row changed back", {"UPDATE {T} SET label='b' WHERE id=2"}, 1, ""},
      {"a key changed", {"UPDATE {T} SET id=30 WHERE id=3"}, 1, ""},
      {"a row deleted stays at the centre", {"DELETE FROM {T} WHERE id=4"}, 0, ""},
      {"a row changed five times goes once",
       {"UPDATE {T} SET label='e1' WHERE id=5", "UPDATE {T} SET label='e2' WHERE id=5",
        "UPDATE {T} SET label='e3' WHERE id=5", "UPDATE {T} SET label='e4' WHERE id=5",
        "UPDATE {T} SET label='e5' WHERE id=5"},
       1, ""},
      {"a lost state file sends every row", {"#lose"}, 5, "every row is sent"},
      {"nothing changed after the full send", {}, 0, ""},
      {"a damaged state file sends every row", {"#damage"}, 5, "damaged"},
      {"two changes and an insert", {"UPDATE {T} SET label='a9' WHERE id=1",
                                     "UPDATE {T} SET label='f9' WHERE id=6",
                                     "INSERT INTO {T} VALUES (7,'g')"}, 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AtNode(c.node_sql, table_);
    const auto sync = site_->Sync("Dock", "dock", password_);
    ASSERT_EQ(sync.exit_code, 0) << sync.output;
    Stored();
    EXPECT_EQ(Rows(site_->central_connect()), Model()) << sync.output;
    EXPECT_EQ(SentAndDeleted(sync.output, table_).first, std::to_string(c.sent)) << sync.output;
    if (*c.notice != '\0') {
      EXPECT_NE(sync.output.find(c.notice), std::string::npos) << sync.output;
    }
    EXPECT_EQ(StepText(sync.output, "row state").rfind("moved on", 0), 0u) << sync.output;
  }
  // The history counts the rows each transfer sent (both tables; the mirror one is empty).
  httplib::Client client(site_->url());
  client.set_basic_auth("dock", password_.c_str());
  const auto history = client.Get("/api/history?location=Dock");
  ASSERT_TRUE(history);
  const nlohmann::json list = nlohmann::json::parse(history->body, nullptr, false);
  ASSERT_TRUE(list.is_array()) << history->body;
  std::vector<int64_t> moved, sent;
  for (const auto& entry : list) moved.push_back(entry.value("rows_moved", int64_t{-1}));
  for (const Case& c : cases) sent.push_back(c.sent);
  std::sort(moved.begin(), moved.end());
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(moved, sent) << history->body;
}

// A mirror table: the centre holds exactly the node's rows, deletes included.
TEST_P(ChangesTest, MirrorDeletesTheKeysTheNodeNoLongerHas) {
  struct Case {
    const char* what;
    std::vector<std::string> node_sql;
    int sent, deleted;
  };
  const Case cases[] = {
      {"the first sync", {"INSERT INTO {T} VALUES (1,'a'),(2,'b'),(3,'c'),(4,'d'),(5,'e')"}, 5, 0},
      {"a row deleted", {"DELETE FROM {T} WHERE id=4"}, 0, 1},
      {"a key changed", {"UPDATE {T} SET id=30 WHERE id=3"}, 1, 1},
      {"deleted and inserted again", {"DELETE FROM {T} WHERE id=2",
                                      "INSERT INTO {T} VALUES (2,'b2')"}, 1, 0},
      {"nothing changed", {}, 0, 0},
      // Every row again, and nothing the centre holds is unknown to the new state.
      {"a lost state file", {"#lose"}, 4, 0},
      {"a row deleted after the full send", {"DELETE FROM {T} WHERE id=5"}, 0, 1},
      {"every row deleted", {"DELETE FROM {T}"}, 0, 3},
      {"rows back", {"INSERT INTO {T} VALUES (7,'g'),(8,'h')"}, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AtNode(c.node_sql, mirror_);
    const auto sync = site_->Sync("Dock", "dock", password_);
    ASSERT_EQ(sync.exit_code, 0) << sync.output;
    EXPECT_EQ(Rows(site_->central_connect(), mirror_), Rows(node_connect_, mirror_))
        << sync.output;
    EXPECT_EQ(SentAndDeleted(sync.output, mirror_),
              std::make_pair(std::to_string(c.sent), std::to_string(c.deleted)))
        << sync.output;
  }
}

// An insert table stores every row it is sent: a full send (a new or lost state) needs
// --force, and a refused sync leaves no state behind that would make the next one look
// like an ordinary one.
TEST_P(ChangesTest, InsertTableFullSendNeedsForce) {
  AtNode({"INSERT INTO {T} VALUES (1,'a'),(2,'b'),(3,'c')"}, insert_, "Shed");
  auto sync = site_->Sync("Shed", "dock", password_);
  EXPECT_EQ(sync.exit_code, 1) << sync.output;
  EXPECT_NE(sync.output.find("--force"), std::string::npos) << sync.output;
  EXPECT_TRUE(Rows(site_->central_connect(), insert_).empty());
  EXPECT_FALSE(fs::exists(StateFile("Shed")));

  sync = site_->Sync("Shed", "dock", password_, {"--force"});
  ASSERT_EQ(sync.exit_code, 0) << sync.output;
  EXPECT_EQ(SentAndDeleted(sync.output, insert_).first, "3") << sync.output;
  AtNode({"INSERT INTO {T} VALUES (4,'d')"}, insert_, "Shed");
  sync = site_->Sync("Shed", "dock", password_);
  ASSERT_EQ(sync.exit_code, 0) << sync.output;
  EXPECT_EQ(SentAndDeleted(sync.output, insert_).first, "1") << sync.output;
  EXPECT_EQ(Rows(site_->central_connect(), insert_), Rows(node_connect_, insert_));

  AtNode({"#lose"}, insert_, "Shed");
  sync = site_->Sync("Shed", "dock", password_);
  EXPECT_EQ(sync.exit_code, 1) << sync.output;
  EXPECT_NE(sync.output.find("every row is sent"), std::string::npos) << sync.output;
  EXPECT_EQ(Rows(site_->central_connect(), insert_).size(), 4u);
}

// A re-sync asked at the site: the next sync sends every row of the table, which repairs a
// centre that drifted, rebuilds the node's state, and the request clears once stored.
TEST_P(ChangesTest, ResyncSendsEveryRowOnceAndClears) {
  const auto quayctl = [&](const std::vector<std::string>& args) {
    std::vector<std::string> command = {QUAY_E2E_QUAYCTL_PATH};
    command.insert(command.end(), args.begin(), args.end());
    return ChildProcess::Run(command, site_->site_dir());
  };
  AtNode({"INSERT INTO {T} VALUES (1,'a'),(2,'b'),(3,'c')"}, table_);
  ASSERT_EQ(site_->Sync("Dock", "dock", password_).exit_code, 0);
  // The centre loses a change behind the node's back; only a re-sync brings it back.
  Execute(site_->central_connect(), "UPDATE " + table_ + " SET label='drifted' WHERE id=2");
  auto sync = site_->Sync("Dock", "dock", password_);
  ASSERT_EQ(sync.exit_code, 0) << sync.output;
  EXPECT_EQ(SentAndDeleted(sync.output, table_).first, "0") << sync.output;

  auto asked = quayctl({"resync", "Dock", table_});
  ASSERT_EQ(asked.exit_code, 0) << asked.output;
  EXPECT_NE(quayctl({"node", "Dock"}).output.find("resync=" + table_), std::string::npos);
  sync = site_->Sync("Dock", "dock", password_);
  ASSERT_EQ(sync.exit_code, 0) << sync.output;
  EXPECT_NE(sync.output.find("re-sync asked by the site"), std::string::npos) << sync.output;
  EXPECT_EQ(SentAndDeleted(sync.output, table_).first, "3") << sync.output;
  EXPECT_EQ(SentAndDeleted(sync.output, mirror_).first, "0") << sync.output;
  EXPECT_EQ(Rows(site_->central_connect()), Rows(node_connect_));
  EXPECT_EQ(quayctl({"node", "Dock"}).output.find("resync="), std::string::npos);
  sync = site_->Sync("Dock", "dock", password_);
  ASSERT_EQ(sync.exit_code, 0) << sync.output;
  EXPECT_EQ(SentAndDeleted(sync.output, table_).first, "0") << sync.output;

  // A table the schema lacks, and an insert table without --force, are refused.
  EXPECT_EQ(quayctl({"resync", "Dock", "nosuch"}).exit_code, 1);
  asked = quayctl({"resync", "Shed"});
  EXPECT_EQ(asked.exit_code, 1);
  EXPECT_NE(asked.output.find("--force"), std::string::npos) << asked.output;
  EXPECT_EQ(quayctl({"resync", "Shed", "--force"}).exit_code, 0);
}

// Syncs killed at every step while the node's rows change at random: the state never skips
// a row, and a pending file goes again until the site reports it stored.
TEST_P(ChangesTest, KilledSyncsConvergeOnTheNodeRows) {
  std::mt19937 random(static_cast<unsigned>(std::get<0>(GetParam()) == Engine::SQLite ? 11 : 13));
  // The last line each kill waits for: before the extraction, once uploaded, while the site
  // imports, and once the site has stored the file but before the state moved on.
  const char* kill_after[] = {"GetDestination:", "ToTransferData:", "import:",
                              "ParseDataToStore:", nullptr};
  int next_id = 1, killed = 0, resent = 0;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // A few inserts and updates of random rows.
    std::string inserts;
    for (int i = 0; i < 40; ++i) {
      inserts += (inserts.empty() ? "" : ",") + std::string("(") + std::to_string(next_id++) +
                 ",'r" + std::to_string(round) + "')";
    }
    Execute(node_connect_, "INSERT INTO " + table_ + " VALUES " + inserts);
    // The mirror table: the same inserts, and a few random rows deleted.
    Execute(node_connect_, "INSERT INTO " + mirror_ + " VALUES " + inserts);
    Execute(node_connect_, "DELETE FROM " + mirror_ + " WHERE id % 7 = " +
                               std::to_string(random() % 7) + " AND id > " +
                               std::to_string(random() % next_id));
    for (int i = 0; i < 10; ++i) {
      Execute(node_connect_, "UPDATE " + table_ + " SET label='u" + std::to_string(round) + "_" +
                                 std::to_string(i) + "' WHERE id=" +
                                 std::to_string(1 + random() % (next_id - 1)));
    }
    const char* point = kill_after[round % 5];
    auto sync = site_->StartSync("Dock", "dock", password_);
    if (point != nullptr && !sync->WaitForLine(point, std::chrono::seconds(60)).empty()) {
      ::kill(sync->pid(), SIGKILL);
    }
    const ChildProcess::Result result = sync->Wait();
    if (result.exit_code == -1) ++killed;
    if (result.output.find("sending again") != std::string::npos) ++resent;
  }
  // Two whole syncs: the first may only send a pending file again.
  for (int i = 0; i < 2; ++i) {
    const auto sync = site_->Sync("Dock", "dock", password_);
    ASSERT_EQ(sync.exit_code, 0) << sync.output;
  }
  // The kills hit: syncs died, and files they left pending went again.
  EXPECT_GE(killed, 6);
  EXPECT_GE(resent, 3);
  EXPECT_EQ(Rows(site_->central_connect()), Rows(node_connect_));
  EXPECT_EQ(Rows(site_->central_connect(), mirror_), Rows(node_connect_, mirror_));
  const auto last = site_->Sync("Dock", "dock", password_);
  ASSERT_EQ(last.exit_code, 0) << last.output;
  EXPECT_EQ(StepText(last.output, "table " + table_).rfind("0 rows sent", 0), 0u) << last.output;
}

// The site killed while it imports: the transaction is rolled back or was committed, the
// node hears no outcome and keeps its file pending, and the next sync stores it once.
TEST_P(ChangesTest, ASiteKilledDuringTheImportLosesNothing) {
  Execute(node_connect_, "INSERT INTO " + table_ +
                             " WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n"
                             " WHERE i < 30000) SELECT i, 'r' || i FROM n");
  auto sync = site_->StartSync("Dock", "dock", password_);
  ASSERT_FALSE(sync->WaitForLine("import:", std::chrono::seconds(60)).empty());
  ::kill(site_->harborsite()->pid(), SIGKILL);
  EXPECT_NE(sync->Wait().exit_code, 0);
  site_->Start();
  const auto again = site_->Sync("Dock", "dock", password_);
  ASSERT_EQ(again.exit_code, 0) << again.output;
  EXPECT_NE(again.output.find("sending again"), std::string::npos) << again.output;
  EXPECT_EQ(Rows(site_->central_connect()), Rows(node_connect_));
  const auto last = site_->Sync("Dock", "dock", password_);
  ASSERT_EQ(last.exit_code, 0) << last.output;
  EXPECT_EQ(SentAndDeleted(last.output, table_).first, "0") << last.output;
}

INSTANTIATE_TEST_SUITE_P(
    Engines, ChangesTest,
    ::testing::Combine(::testing::Values(Engine::SQLite, Engine::PostgreSQL),
                       ::testing::Values(Engine::SQLite, Engine::PostgreSQL),
                       ::testing::Values(Transport::Site, Transport::Ftp)),
    ParamName);

}  // namespace
}  // namespace quay::e2e
