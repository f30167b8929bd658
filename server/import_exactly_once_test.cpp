// Exactly-once imports against the real engines: imports of the same keys at once end as if
// run one after the other, and a file of a node is stored once however often it is imported.
// Run under ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "server/harborgate.h"
#include "server/import_ledger.h"
#include "server/test_site.h"
#include "shared/db/connection.h"
#include "shared/db/db_error.h"
#include "shared/db/recordset.h"
#include "shared/text.h"
#include "shared/transfer_outcome.h"

namespace quay {
namespace {

using testing::DataFileBuilder;
using testing::Settings;
using testing::SiteFolder;
using testing::Utf16FileBytes;
using testing::WriteFile;

enum class Engine { SQLite, PostgreSQL };

constexpr int kImports = 4;
constexpr int kRows = 1500;

class ExactlyOnceTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    connect_ = quay::testing::CentralConnect(site_, GetParam() == Engine::PostgreSQL);
    if (connect_.empty()) GTEST_SKIP() << "no PostgreSQL server";
    prefix_ = FromUtf8(quay::testing::TestTableName("eo"));
    table_ = prefix_ + u"_sales";
    db_.Open(connect_);
    db_.Execute(u"DROP TABLE IF EXISTS " + table_);
    ClearLedger();
  }

  // Node names are this test's own: a rerun on the same database, or the next case, starts
  // without their rows in the ledger.
  void ClearLedger() {
    try {
      db_.Execute(u"DELETE FROM quay_import_ledger WHERE node LIKE '" + prefix_ + u"%'");
    } catch (const DbError&) {
      // No ledger yet.
    }
  }

  void TearDown() override {
    if (db_.IsOpen()) db_.Execute(u"DROP TABLE IF EXISTS " + table_);
  }

  std::u16string Node(int i) const { return prefix_ + u"_n" + DecimalText(i); }

  void CreateTable(bool uniqueKey) {
    db_.Execute(u"CREATE TABLE " + table_ + u" (id integer, amount integer" +
                (uniqueKey ? u", PRIMARY KEY (id))" : u")"));
  }

  // `nodes` nodes, each with its own data file holding the same rows: ids 1..kRows, amount
  // `amount`.
  void WriteSite(const std::u16string& operation, int nodes, int32_t amount = 7) {
    WriteFile(site_.Path("sales.shm"),
              Utf16FileBytes(u"table=" + table_ + u"," + operation + u":" + table_ + u"," +
                             operation + u"\r\n"
                             u"field=id,int,4,key,:id,int,4,key,\r\n"
                             u"field=amount,int,4,,:amount,int,4,,\r\n"));
    std::vector<testing::SiteNode> blocks;
    for (int n = 0; n < nodes; ++n) {
      DataFileBuilder data;
      data.Section(table_);
      for (int32_t id = 1; id <= kRows; ++id) data.Row().Int(id).Int(amount);
      const std::string file = "node" + std::to_string(n) + ".dat";
      data.WriteTo(site_.Path(file));
      blocks.push_back({Node(n),
                        {{u"schemafileex", site_.PathText("sales.shm")},
                         {u"datafileex", site_.PathText(file)},
                         {u"status", u"active"}}});
    }
    site_.WriteServerFile({{u"connect", connect_}, {u"logfile", site_.PathText("transfer.log")}},
                          blocks);
  }

  // The table as "id|amount" lines, sorted.
  std::vector<std::string> Rows() {
    Recordset records;
    records.Open(u"SELECT id, amount FROM " + table_, db_);
    std::vector<std::string> rows;
    for (; !records.IsEOF(); records.MoveNext()) {
      rows.push_back(ToUtf8(records.Fields().Item(0).Value().ToText() + u"|" +
                            records.Fields().Item(1).Value().ToText()));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  static std::vector<std::string> OneImport(int32_t amount = 7) {
    std::vector<std::string> rows;
    for (int32_t id = 1; id <= kRows; ++id) {
      rows.push_back(std::to_string(id) + "|" + std::to_string(amount));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  SiteFolder site_;
  std::u16string connect_;
  std::u16string prefix_;
  std::u16string table_;
  Connection db_;
};

struct ConcurrentCase {
  const char* name;
  const char16_t* operation;
  bool uniqueKey;
  bool oneNode;   // four imports of one node's file; else four nodes sending the same keys
  int stored;     // outcomes that are "" (stored)
  int notices;    // outcomes that say the file was stored before
  int refusals;   // "error:" outcomes: the database refused a duplicate key
};

TEST_P(ExactlyOnceTest, ImportsOfTheSameKeysAtOnceEndAsOneImport) {
  const ConcurrentCase cases[] = {
      {"one node's file, no unique key", u"insert", false, true, 1, 3, 0},
      {"one node's file, unique key", u"update_insert", true, true, 1, 3, 0},
      {"four nodes, update_insert, no unique key", u"update_insert", false, false, 4, 0, 0},
      {"four nodes, update_insert, unique key", u"update_insert", true, false, 4, 0, 0},
      {"four nodes, insert, unique key", u"insert", true, false, 1, 0, 3},
  };
  for (const ConcurrentCase& c : cases) {
    SCOPED_TRACE(c.name);
    db_.Execute(u"DROP TABLE IF EXISTS " + table_);
    ClearLedger();
    CreateTable(c.uniqueKey);
    WriteSite(c.operation, c.oneNode ? 1 : kImports);
    Harborgate gate(CurrentLocalTime, false);
    std::vector<std::u16string> outcomes(kImports);
    std::vector<std::thread> imports;
    for (int i = 0; i < kImports; ++i) {
      imports.emplace_back([&, i] {
        gate.ParseDataToStore(-1, Node(c.oneNode ? 0 : i), u"ann", outcomes[i]);
      });
    }
    for (std::thread& t : imports) t.join();

    int stored = 0, notices = 0, refusals = 0;
    for (const std::u16string& outcome : outcomes) {
      if (outcome.empty()) {
        ++stored;
      } else if (IsNoticeOutcome(outcome)) {
        ++notices;
      } else {
        ++refusals;
        // A refusal is the database's own word about the key, never a count of duplicates
        // that the import made itself.
        EXPECT_TRUE(outcome.starts_with(u"error:restore data failed\nerror:")) << ToUtf8(outcome);
        EXPECT_EQ(outcome.find(u"duplicate data"), std::u16string::npos) << ToUtf8(outcome);
      }
    }
    EXPECT_EQ(stored, c.stored);
    EXPECT_EQ(notices, c.notices);
    EXPECT_EQ(refusals, c.refusals);
    EXPECT_EQ(Rows(), OneImport());
  }
}

TEST_P(ExactlyOnceTest, AFileOfANodeIsStoredOnceHoweverItIsImported) {
  CreateTable(false);
  WriteSite(u"insert", 1);
  Harborgate gate(CurrentLocalTime, false);
  int32_t cookie = -1;
  gate.InitialSchema(Node(0), u"ann", cookie);
  std::u16string first, sameCookie, noCookie;
  gate.ParseDataToStore(cookie, Node(0), u"ann", first);
  gate.ParseDataToStore(cookie, Node(0), u"ann", sameCookie);
  gate.ParseDataToStore(-1, Node(0), u"bob", noCookie);
  EXPECT_EQ(first, u"");
  for (const std::u16string* again : {&sameCookie, &noCookie}) {
    // Who stored it and when: the first import, by ann.
    EXPECT_TRUE(again->starts_with(u"notice:this data file was imported before (")) << ToUtf8(*again);
    EXPECT_TRUE(again->ends_with(u" UTC by ann); nothing was stored again\n")) << ToUtf8(*again);
  }
  EXPECT_EQ(Rows(), OneImport());
  // The log counts a file met again as a success.
  const std::string log = testing::ReadFile(site_.Path("transfer.log"));
  EXPECT_NE(log.find(",bob,success,parse data and transfered to database,notice:"),
            std::string::npos)
      << log;

  // Changed bytes are another file; the administrator may force the same bytes again.
  WriteSite(u"insert", 1, 8);
  std::u16string changed;
  gate.ParseDataToStore(-1, Node(0), u"ann", changed);
  EXPECT_EQ(changed, u"");
  EXPECT_EQ(Rows().size(), 2u * kRows);
  EXPECT_EQ(gate.ImportAgain(Node(0), u"ann"), u"");
  EXPECT_EQ(Rows().size(), 3u * kRows);
}

TEST_P(ExactlyOnceTest, AFailedImportLeavesNoLedgerRowSoTheRetryStores) {
  CreateTable(true);
  WriteSite(u"insert", 1);
  db_.Execute(u"INSERT INTO " + table_ + u" VALUES (" + DecimalText(kRows) + u", 1)");
  Harborgate gate(CurrentLocalTime, false);
  std::u16string refused, retried;
  gate.ParseDataToStore(-1, Node(0), u"ann", refused);
  EXPECT_TRUE(refused.starts_with(u"error:restore data failed\nerror:")) << ToUtf8(refused);
  db_.Execute(u"DELETE FROM " + table_);
  gate.ParseDataToStore(-1, Node(0), u"ann", retried);
  EXPECT_EQ(retried, u"");
  EXPECT_EQ(Rows(), OneImport());
}

TEST_P(ExactlyOnceTest, ATestNodeKeepsItsTestLineBeforeTheNotice) {
  CreateTable(false);
  WriteSite(u"insert", 1);
  site_.WriteServerFile({{u"connect", connect_}},
                        {{Node(0),
                          {{u"schemafileex", site_.PathText("sales.shm")},
                           {u"datafileex", site_.PathText("node0.dat")},
                           {u"status", u"test"}}}});
  Harborgate gate(CurrentLocalTime, false);
  std::u16string first, second;
  gate.ParseDataToStore(-1, Node(0), u"ann", first);
  gate.ParseDataToStore(-1, Node(0), u"ann", second);
  EXPECT_EQ(first, u"test");
  EXPECT_TRUE(second.starts_with(u"test\nnotice:")) << ToUtf8(second);
  EXPECT_EQ(ClassifyOutcome(second), TransferOutcome::Stored);
  EXPECT_EQ(Rows(), OneImport());
}

// An import that only adds rows does not wait for another import of the same table still in
// flight (here a transaction holding what an adding import holds), so many nodes add to one
// table at once; one that matches stored rows by key waits for it to end.
TEST_P(ExactlyOnceTest, InsertsGoAtOnceWhileMatchingImportsWaitTheirTurn) {
  if (GetParam() != Engine::PostgreSQL) GTEST_SKIP() << "SQLite writes one transaction at a time";
  for (const char16_t* operation : {u"insert", u"update_insert"}) {
    const bool waits = std::u16string_view(operation) != u"insert";
    SCOPED_TRACE(ToUtf8(operation));
    db_.Execute(u"DROP TABLE IF EXISTS " + table_);
    ClearLedger();
    CreateTable(false);
    WriteSite(operation, 1);
    Connection inFlight;
    inFlight.Open(connect_);
    inFlight.BeginTrans();
    inFlight.Execute(u"LOCK TABLE " + table_ + u" IN ROW EXCLUSIVE MODE");
    Harborgate gate(CurrentLocalTime, false);
    std::u16string outcome;
    std::atomic<bool> done{false};
    std::thread import([&] {
      gate.ParseDataToStore(-1, Node(0), u"ann", outcome);
      done = true;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(waits ? 1 : 30);
    while (!done && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(done.load(), !waits);
    inFlight.RollbackTrans();
    import.join();
    EXPECT_EQ(ToUtf8(outcome), "");
    EXPECT_EQ(Rows(), OneImport());
  }
}

// Sixteen imports at once, half of them through a schema that names the two tables in the
// other order: every import is stored, none meets a deadlock, and each table ends as one
// import left it.
TEST_P(ExactlyOnceTest, SchemasNamingTablesInOppositeOrdersDoNotDeadlock) {
  constexpr int kNodes = 16;
  constexpr int32_t kKeys = 200;
  const std::u16string a = table_;
  const std::u16string b = table_ + u"_b";
  db_.Execute(u"DROP TABLE IF EXISTS " + b);
  CreateTable(false);
  db_.Execute(u"CREATE TABLE " + b + u" (id integer, amount integer)");
  auto pair = [](const std::u16string& t) {
    return u"table=" + t + u",update_insert:" + t + u",update_insert\r\n"
           u"field=id,int,4,key,:id,int,4,key,\r\n"
           u"field=amount,int,4,,:amount,int,4,,\r\n";
  };
  WriteFile(site_.Path("ab.shm"), Utf16FileBytes(pair(a) + pair(b)));
  WriteFile(site_.Path("ba.shm"), Utf16FileBytes(pair(b) + pair(a)));
  std::vector<testing::SiteNode> blocks;
  for (int n = 0; n < kNodes; ++n) {
    const bool ab = n % 2 == 0;
    DataFileBuilder data;
    for (const std::u16string& t : {ab ? a : b, ab ? b : a}) {
      data.Section(t);
      for (int32_t id = 1; id <= kKeys; ++id) data.Row().Int(id).Int(n);
    }
    const std::string file = "node" + std::to_string(n) + ".dat";
    data.WriteTo(site_.Path(file));
    blocks.push_back({Node(n),
                      {{u"schemafileex", site_.PathText(ab ? "ab.shm" : "ba.shm")},
                       {u"datafileex", site_.PathText(file)},
                       {u"status", u"active"}}});
  }
  site_.WriteServerFile({{u"connect", connect_}}, blocks);
  Harborgate gate(CurrentLocalTime, false);
  std::vector<std::u16string> outcomes(kNodes);
  std::vector<std::thread> imports;
  for (int i = 0; i < kNodes; ++i) {
    imports.emplace_back([&, i] { gate.ParseDataToStore(-1, Node(i), u"ann", outcomes[i]); });
  }
  for (std::thread& t : imports) t.join();
  for (const std::u16string& outcome : outcomes) EXPECT_EQ(ToUtf8(outcome), "");
  // Each table holds every key once, all of one import's amount.
  for (const std::u16string& t : {a, b}) {
    Recordset records;
    records.Open(u"SELECT count(*), count(DISTINCT id), count(DISTINCT amount) FROM " + t, db_);
    EXPECT_EQ(records.Fields().Item(0).Value().ToText(), DecimalText(kKeys)) << ToUtf8(t);
    EXPECT_EQ(records.Fields().Item(1).Value().ToText(), DecimalText(kKeys)) << ToUtf8(t);
    EXPECT_EQ(records.Fields().Item(2).Value().ToText(), u"1") << ToUtf8(t);
  }
  db_.Execute(u"DROP TABLE IF EXISTS " + b);
}

INSTANTIATE_TEST_SUITE_P(Engines, ExactlyOnceTest,
                         ::testing::Values(Engine::SQLite, Engine::PostgreSQL),
                         [](const ::testing::TestParamInfo<Engine>& info) {
                           return info.param == Engine::SQLite ? "SQLite" : "PostgreSQL";
                         });

}  // namespace
}  // namespace quay
