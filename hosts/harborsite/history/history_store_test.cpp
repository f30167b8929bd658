// HistoryStore against a real SQLite file (created on first use, as the site's own store) and
// the real PostgreSQL server (as the central store several hosts share).
#include "hosts/harborsite/history/history_store.h"

#include <gtest/gtest.h>

#include <random>

#include <fstream>

#include "hosts/harborsite/history/history_config.h"
#include "server/test_site.h"
#include "shared/db/connection.h"
#include "testing/status_assert.h"
#include "testing/test_env.h"

namespace quay {
namespace {

enum class Engine { Sqlite, Postgres };

// Runs each TEST_P once per engine, with a new store and a location prefix of its own, so the
// tests hold against a database that already has other rows.
class HistoryStoreTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    if (GetParam() == Engine::Postgres) {
      const std::string pg = testing::PostgresConnectString();
      // Without a configured server the PostgreSQL variant is skipped; a skip in SetUp also keeps
      // the test body from running.
      if (pg.empty()) GTEST_SKIP();
      // Widens char by char, which is right for ASCII text.
      connect_ = std::u16string(pg.begin(), pg.end());
    } else {
      HistoryConfig config;
      ASSERT_TRUE(testing::IsOk(config.ConnectString(dir_.path(), &connect_)));
      // ConnectString creates the file itself: it is there before a store has opened it.
      ASSERT_TRUE(std::filesystem::exists(dir_ / "history.db"));
    }
    // The PostgreSQL history is shared with every test running at the same time.
    p_ = testing::TestTableName("hs");
    // Nothing is connected yet; the first operation of the test opens the database and creates the
    // tables.
    store_ = std::make_unique<HistoryStore>(connect_);
  }

  // Adds an ended transfer of 2.5 seconds and returns it with the id it was given. A failure gets
  // an outcome text that holds the location and a line break, so that both must survive the round
  // trip.
  TransferRecord Record(const std::string& location, double started, FailureKind failure,
                        std::vector<TableRows> tables = {}) {
    TransferRecord r;
    r.location = p_ + location;
    r.account = "alice";
    r.started = started;
    r.ended = started + 2.5;
    r.failure = failure;
    r.outcome = failure == FailureKind::None ? "" : "error:" + location + "\n";
    // Must come before the next line, which moves the tables away.
    r.rows_moved = SumMoved(tables);
    r.tables = std::move(tables);
    EXPECT_TRUE(testing::IsOk(store_->Add(r)));
    return r;
  }

  std::vector<TransferRecord> List(HistoryStore::Filter filter) {
    std::vector<TransferRecord> out;
    EXPECT_TRUE(testing::IsOk(store_->List(filter, &out)));
    return out;
  }

  testing::TempDir dir_;
  std::u16string connect_;
  // Put before each location, so that a test can pick out its own rows again.
  std::string p_;
  std::unique_ptr<HistoryStore> store_;
};

TEST_P(HistoryStoreTest, TransferEndsOnceWithItsTablesEvenWhenTheEndIsRetried) {
  TransferRecord r;
  r.location = p_ + "a";
  r.account = "alice";
  // The quarter second is exact in binary, so the value can be compared after its trip through the
  // database.
  r.started = 1'800'000'000.25;
  ASSERT_TRUE(testing::IsOk(store_->Begin(r)));
  ASSERT_GT(r.id, 0);

  HistoryStore::Filter mine;
  mine.location = r.location;
  std::vector<TransferRecord> listed = List(mine);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_FALSE(listed[0].Finished());
  EXPECT_DOUBLE_EQ(listed[0].started, 1'800'000'000.25);

  r.ended = r.started + 4;
  // 3,000,000,000 does not fit 32 bits and so tests the path through text. The unset counts must
  // come back unset, not as 0.
  r.tables = {{"sales", 3'000'000'000LL, std::nullopt, std::nullopt},
              {"stock", std::nullopt, 4, 5}};
  r.rows_moved = SumMoved(r.tables);
  r.import_seconds = 1.5;
  ASSERT_TRUE(testing::IsOk(store_->Finish(r)));
  // Differs from the first end in outcome and failure, so a second write would show in the checks
  // below.
  TransferRecord retried = r;
  retried.outcome = "error:second word";
  retried.failure = FailureKind::Import;
  // The retry reports success although it changes nothing.
  ASSERT_TRUE(testing::IsOk(store_->Finish(retried)));

  listed = List(mine);
  ASSERT_EQ(listed.size(), 1u);
  const TransferRecord& got = listed[0];
  EXPECT_TRUE(got.Succeeded());
  EXPECT_EQ(got.outcome, "");
  // 3,000,000,000 + 4 + 5, with the unset counts adding nothing.
  EXPECT_EQ(got.rows_moved, 3'000'000'009LL);
  EXPECT_EQ(got.import_seconds, 1.5);
  ASSERT_EQ(got.tables.size(), 2u);
  EXPECT_EQ(got.tables[0].table, "sales");
  EXPECT_EQ(got.tables[0].read, 3'000'000'000LL);
  EXPECT_EQ(got.tables[0].inserted, std::nullopt);
  EXPECT_EQ(got.tables[1].inserted, 4);
  EXPECT_EQ(got.tables[1].updated, 5);
}

// Hosts that share their state: a transfer begun under a cookie is found by it at another
// host, and one its host left running (it died) is ended as abandoned once old enough; one
// begun without a cookie (a lone host's) is that host's own business.
TEST_P(HistoryStoreTest, TransfersOfSharedHostsAreFoundByCookieAndAbandonedWhenLeft) {
  // Three cases around a cutoff of 1,000,000,050: shared started after it, old_shared before it
  // under a cookie, and lone before it without one. Only old_shared may be ended.
  TransferRecord shared, old_shared, lone;
  for (TransferRecord* r : {&shared, &old_shared, &lone}) {
    r->location = p_ + "shared";
    r->account = "alice";
  }
  std::mt19937 random(std::random_device{}());
  // Random, because FindOpen looks at the whole database and this test leaves transfers running
  // there. The range leaves room for cookie + 1 in 32 bits.
  const int32_t cookie = static_cast<int32_t>(random() % 1000000000);
  shared.cookie = cookie;
  shared.started = 1'000'000'100;
  old_shared.cookie = cookie + 1;
  old_shared.started = 1'000'000'000;
  lone.started = 1'000'000'000;
  for (TransferRecord* r : {&shared, &old_shared, &lone}) {
    ASSERT_TRUE(testing::IsOk(store_->Begin(*r)));
  }
  std::optional<TransferRecord> found;
  ASSERT_TRUE(testing::IsOk(store_->FindOpen(cookie, &found)));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, shared.id);
  EXPECT_EQ(found->location, shared.location);

  // Long ago: the transfers of other tests running now against the same database stay.
  ASSERT_TRUE(testing::IsOk(store_->AbandonOpen(1'000'000'050, 1'000'000'200)));
  HistoryStore::Filter mine;
  mine.location = shared.location;
  int checked = 0;
  for (const TransferRecord& got : List(mine)) {
    // Skips rows that are not from this test, which the count below makes up for by requiring all
    // three ids.
    if (got.id != shared.id && got.id != old_shared.id && got.id != lone.id) continue;
    ++checked;
    SCOPED_TRACE(got.id);
    const bool abandoned = got.id == old_shared.id;
    EXPECT_EQ(got.Finished(), abandoned);
    if (abandoned) {
      EXPECT_EQ(got.failure, FailureKind::Abandoned);
    }
  }
  // Guards against a loop that passes because it found nothing to check.
  EXPECT_EQ(checked, 3);
  // Ended, it is found no more.
  ASSERT_TRUE(testing::IsOk(store_->FindOpen(cookie + 1, &found)));
  EXPECT_FALSE(found);
}

TEST_P(HistoryStoreTest, ListFiltersByLocationTimeAndCountWithBoundValues) {
  // A location that would change the statement if it were pasted into it.
  const std::string odd = "o'neil\"; DROP TABLE quay_history; --";
  // Starts at 1000, 1100, 1200 and 1300 with tables t0 to t3, so a table's name tells which
  // transfer it belongs to.
  for (int i = 0; i < 4; ++i) {
    Record("a", 1000 + i * 100, FailureKind::None, {{"t" + std::to_string(i), i, {}, {}}});
  }
  // Starts between two of the others, so the time filter alone would let it through and only the
  // location keeps it out.
  Record(odd, 1150, FailureKind::Client);

  HistoryStore::Filter filter;
  filter.location = p_ + "a";
  // The bound is inclusive: 1100, 1200 and 1300 remain, three of the four.
  filter.since = 1100;
  std::vector<TransferRecord> listed = List(filter);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].started, 1100);  // oldest first
  EXPECT_EQ(listed[2].tables.at(0).table, "t3");

  filter.limit = 2;  // the latest two, with their own tables
  listed = List(filter);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].tables.at(0).table, "t2");
  EXPECT_EQ(listed[1].tables.at(0).table, "t3");

  HistoryStore::Filter odd_only;
  odd_only.location = p_ + odd;
  listed = List(odd_only);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].failure, FailureKind::Client);
  // Quotes and semicolons come back unchanged in the outcome as well as in the location.
  EXPECT_EQ(listed[0].outcome, "error:" + odd + "\n");

  HistoryStore::Filter set;
  // One location with a transfer and one without: a name that matches nothing is no error.
  set.locations = std::set<std::string>{p_ + odd, p_ + "nobody"};
  EXPECT_EQ(List(set).size(), 1u);
  // An empty set lists nothing, whereas leaving the set unset would list every location.
  set.locations = std::set<std::string>{};
  EXPECT_TRUE(List(set).empty());
}

// Location a has a failure between two successes, so its last transfer and last success are the
// same one while its last failure is older. Location b has failed only.
TEST_P(HistoryStoreTest, SummariesAndTotalsPerNode) {
  Record("a", 1000, FailureKind::None, {{"t", 7, {}, {}}});
  Record("a", 2000, FailureKind::Import);
  Record("a", 3000, FailureKind::None, {{"t", 9, {}, {}}});
  Record("b", 1500, FailureKind::Refused);

  std::map<std::string, HistoryStore::NodeSummary> summaries;
  ASSERT_TRUE(testing::IsOk(store_->Summaries(&summaries)));
  const HistoryStore::NodeSummary& a = summaries.at(p_ + "a");
  EXPECT_EQ(a.last->started, 3000);
  EXPECT_EQ(a.last_success->rows_moved, 9);
  EXPECT_EQ(a.last_failure->started, 2000);
  const HistoryStore::NodeSummary& b = summaries.at(p_ + "b");
  EXPECT_FALSE(b.last_success.has_value());
  EXPECT_EQ(b.last_failure->failure, FailureKind::Refused);

  std::vector<HistoryStore::Totals> totals;
  ASSERT_TRUE(testing::IsOk(store_->CountTotals(&totals)));
  // CountTotals takes no filter, so groups whose location does not begin with this test's prefix
  // are dropped here.
  std::erase_if(totals, [&](const auto& t) { return t.location.rfind(p_, 0) != 0; });
  // a without failure, a with Import and b with Refused, in that order because the query sorts by
  // location and failure.
  ASSERT_EQ(totals.size(), 3u);
  EXPECT_EQ(totals[0].location, p_ + "a");
  EXPECT_EQ(totals[0].failure, FailureKind::None);
  EXPECT_EQ(totals[0].transfers, 2);
  // The two successes of a moved 7 and 9 rows.
  EXPECT_EQ(totals[0].rows_moved, 16);
  EXPECT_EQ(totals[1].failure, FailureKind::Import);
  EXPECT_EQ(totals[2].failure, FailureKind::Refused);
}

TEST_P(HistoryStoreTest, ImportDurationsFallIntoTheirBuckets) {
  // 0.05 and 0.1 both count at the bound 0.1, which gives 2. The 2.0 joins at the bound 5 and
  // makes it 3. The 4000 lies above the last bound, 3600, so it is in no bucket, though it still
  // counts as an import.
  for (double seconds : {0.05, 0.1, 2.0, 4000.0}) {
    TransferRecord r;
    r.location = p_ + "a";
    r.started = 1000;
    r.ended = 1000 + seconds;
    r.import_seconds = seconds;
    ASSERT_TRUE(testing::IsOk(store_->Add(r)));
  }
  std::vector<HistoryStore::Totals> totals;
  ASSERT_TRUE(testing::IsOk(store_->CountTotals(&totals)));
  std::erase_if(totals, [&](const auto& t) { return t.location != p_ + "a"; });
  ASSERT_EQ(totals.size(), 1u);
  EXPECT_EQ(totals[0].imports, 4);
  // Compared with a tolerance, since 0.05 and 0.1 have no exact binary form and their sum may be
  // off in the last digits.
  EXPECT_NEAR(totals[0].import_seconds, 4002.15, 1e-6);
  // Bounds 0.1, 0.5, 1, 5, 10, 30, 60, 300, 900, 3600: a bound holds the values equal to it.
  EXPECT_EQ(totals[0].buckets, (std::vector<int64_t>{2, 2, 2, 3, 3, 3, 3, 3, 3, 3}));
}

// Covers both ways of writing: Begin stores the source and Finish leaves it alone, while Add
// stores it together with the rest.
TEST_P(HistoryStoreTest, EachTransferKeepsWhatRanIt) {
  TransferRecord begun;
  begun.location = p_ + "a";
  begun.account = "cron";
  begun.source = TransferSource::QuayctlImport;
  begun.started = 1000;
  ASSERT_TRUE(testing::IsOk(store_->Begin(begun)));
  begun.ended = 1001;
  ASSERT_TRUE(testing::IsOk(store_->Finish(begun)));
  // The copy still carries the id of the first transfer; Add overwrites it with a new one, so two
  // rows result.
  TransferRecord added = begun;
  added.started = 2000;
  ASSERT_TRUE(testing::IsOk(store_->Add(added)));
  // Record does not set a source, so this row shows the default of a new record.
  Record("a", 3000, FailureKind::None);  // through the site

  HistoryStore::Filter mine;
  mine.location = p_ + "a";
  const std::vector<TransferRecord> listed = List(mine);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].source, TransferSource::QuayctlImport);
  EXPECT_EQ(listed[1].source, TransferSource::QuayctlImport);
  EXPECT_EQ(listed[2].source, TransferSource::Site);

  std::map<std::string, HistoryStore::NodeSummary> summaries;
  ASSERT_TRUE(testing::IsOk(store_->Summaries(&summaries)));
  // The latest transfer is the one from Record, not one of the two imports before it.
  EXPECT_EQ(summaries.at(p_ + "a").last->source, TransferSource::Site);
  EXPECT_EQ(summaries.at(p_ + "a").last_failure, std::nullopt);
}

TEST_P(HistoryStoreTest, AnImportKeepsHowItsFileTravelled) {
  TransferRecord site;
  site.location = p_ + "t";
  site.account = "dock";
  site.started = 1000;
  // The transport and byte count are set after this call, so they can reach the database only
  // through Finish.
  ASSERT_TRUE(testing::IsOk(store_->Begin(site)));
  site.ended = 1002;
  site.transport = "site";
  // 5 times 2^32 is 21,474,836,480, which is bound as text and must come back whole.
  site.wire_bytes = int64_t{5} << 32;  // past 32 bits
  ASSERT_TRUE(testing::IsOk(store_->Finish(site)));
  TransferRecord ftp = site;
  ftp.started = 2000;
  ftp.transport = "ftp";
  // Cleared to show that an unknown size is kept as unknown, not as 0 or as the value copied from
  // the first record.
  ftp.wire_bytes.reset();
  ASSERT_TRUE(testing::IsOk(store_->Add(ftp)));

  HistoryStore::Filter mine;
  mine.location = p_ + "t";
  const std::vector<TransferRecord> listed = List(mine);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].transport, "site");
  EXPECT_EQ(listed[0].wire_bytes, int64_t{5} << 32);
  EXPECT_EQ(listed[1].transport, "ftp");
  EXPECT_EQ(listed[1].wire_bytes, std::nullopt);
  std::map<std::string, HistoryStore::NodeSummary> summaries;
  ASSERT_TRUE(testing::IsOk(store_->Summaries(&summaries)));
  EXPECT_EQ(summaries.at(p_ + "t").last->transport, "ftp");
}

INSTANTIATE_TEST_SUITE_P(Engines, HistoryStoreTest,
                         ::testing::Values(Engine::Sqlite, Engine::Postgres),
                         [](const auto& info) {
                           // Becomes part of the test's name, so it must be unique and free of
                           // spaces and punctuation.
                           return info.param == Engine::Sqlite ? "SQLite" : "PostgreSQL";
                         });

// A history.db written before transfers said what ran them and how their files travelled:
// opening it adds the columns, its transfers read as the site's own, and new ones keep theirs.
TEST(HistoryStoreUpgradeTest, AnOlderHistoryGainsTheNewColumnsAndKeepsItsTransfers) {
  testing::TempDir dir;
  HistoryConfig config;
  std::u16string connect;
  ASSERT_TRUE(testing::IsOk(config.ConnectString(dir.path(), &connect)));
  {
    // Lives in its own block, so this connection is closed before the stores below open the same
    // file.
    Connection old;
    old.Open(connect);
    // The table as it was, without the source, transport, wire_bytes and cookie columns that
    // opening a store adds.
    old.Execute(
        u"CREATE TABLE quay_history (id INTEGER PRIMARY KEY AUTOINCREMENT,"
        u" location TEXT NOT NULL, account TEXT NOT NULL,"
        u" started DOUBLE PRECISION NOT NULL, ended DOUBLE PRECISION,"
        u" outcome TEXT NOT NULL DEFAULT '', failure TEXT NOT NULL DEFAULT '',"
        u" rows_moved BIGINT, import_seconds DOUBLE PRECISION)");
    old.Execute(
        u"INSERT INTO quay_history (location, account, started, ended, rows_moved)"
        u" VALUES ('harbour', 'alice', 1000, 1002, 7)");
  }
  // Two stores opening it one after the other: the second finds the column there.
  for (int i = 0; i < 2; ++i) {
    // A new store means a new connection, so the schema check runs again in each round: the first
    // adds the columns, the second finds them.
    HistoryStore store(connect);
    TransferRecord imported;
    imported.location = "harbour";
    imported.account = "cron";
    imported.source = TransferSource::QuayctlImport;
    // 2000, then 2001: different starts, both after the old transfer at 1000, fix the order of the
    // list below.
    imported.started = 2000 + i;
    imported.ended = 2001 + i;
    ASSERT_TRUE(testing::IsOk(store.Add(imported)));
  }
  HistoryStore store(connect);
  std::vector<TransferRecord> listed;
  // An empty filter sets no condition and no limit, so the whole history is returned: one old
  // transfer and two imported ones.
  ASSERT_TRUE(testing::IsOk(store.List({}, &listed)));
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].source, TransferSource::Site);
  EXPECT_EQ(listed[0].account, "alice");
  EXPECT_EQ(listed[0].rows_moved, 7);
  EXPECT_EQ(listed[1].source, TransferSource::QuayctlImport);
  EXPECT_EQ(listed[2].source, TransferSource::QuayctlImport);
  // Nothing is known of how the older transfers travelled.
  EXPECT_EQ(listed[0].transport, "");
  EXPECT_EQ(listed[0].wire_bytes, std::nullopt);
}

TEST(HistoryConfigTest, ReadsTheStoreAndThePeriodAndRefusesAnythingElse) {
  testing::TempDir dir;
  HistoryConfig config;
  ASSERT_TRUE(testing::IsOk(config.Load(dir.path())));  // no file: the defaults
  EXPECT_EQ(config.store, HistoryConfig::Store::Sqlite);
  EXPECT_EQ(config.late_after_hours, 24);

  // The temporary stream is destroyed at the end of the statement, which flushes the file before
  // Load reads it. The text tests a comment line, a trailing comment and keys with and without
  // spaces around the sign.
  std::ofstream(dir / "history.conf") << "# site\nstore = central  # shared\nlate_after_hours=1.5\n";
  ASSERT_TRUE(testing::IsOk(config.Load(dir.path())));
  EXPECT_EQ(config.store, HistoryConfig::Store::Central);
  EXPECT_EQ(config.late_after_hours, 1.5);
  // The central store without a server file says so.
  std::u16string connect;
  // Asked before the server file is written further down; the order of these steps decides which
  // error is seen.
  Status reached = config.ConnectString(dir.path(), &connect);
  EXPECT_FALSE(reached.ok());
  EXPECT_NE(reached.message().find("server file"), std::string::npos) << reached.message();

  // A central SQLite file cannot take every host's writes during imports: refused.
  testing::WriteFile(dir / "quaycfg.app",
                     testing::ServerFileBytes(
                         u"site", {{u"connect", u"Provider=SQLite;Data Source=central.db;"}}, {}));
  reached = config.ConnectString(dir.path(), &connect);
  EXPECT_FALSE(reached.ok());
  EXPECT_NE(reached.message().find("needs a PostgreSQL central database"), std::string::npos)
      << reached.message();

  for (const char* bad : {"store = mysql\n", "late_after_hours = 0\n", "late_after_hours = x\n",
                          "colour = red\n"}) {
    std::ofstream(dir / "history.conf", std::ios::trunc) << bad;
    // A new config for each case, so nothing loaded earlier can affect the result.
    HistoryConfig fresh;
    const Status loaded = fresh.Load(dir.path());
    EXPECT_FALSE(loaded.ok()) << bad;
    EXPECT_NE(loaded.message().find("history.conf:1:"), std::string::npos) << loaded.message();
  }
}

}  // namespace
}  // namespace quay
