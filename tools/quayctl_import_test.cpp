// quayctl import: one import from the site folder, its exit code and what it prints.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <sstream>

#include "hosts/harborsite/history/history_config.h"
#include "hosts/harborsite/history/history_store.h"
#include "server/test_site.h"
#include "shared/db/connection.h"
#include "shared/db/recordset.h"
#include "shared/text.h"
#include "tools/quayctl_commands.h"
#include "tools/quayctl_test_support.h"

namespace quay::quayctl {
namespace {

using quay::testing::ReadFile;
using quay::testing::StockSite;
using quay::testing::Utf16FileBytes;
using quay::testing::WriteFile;

Result Import(Args args) { return RunCommand(RunImport, std::move(args)); }

double Now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class QuayctlImportTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteSite(u"active"); }

  void WriteSite(const std::u16string& status) {
    site_.WriteSite(site_.PathText("transfer.log"), status);
  }

  int32_t StoredRows() { return site_.StoredRows(); }

  // Every transfer the site folder's history holds, oldest first.
  std::vector<TransferRecord> History() {
    HistoryConfig config;
    std::u16string connect;
    EXPECT_TRUE(config.ConnectString(site_.Path(""), &connect).ok());
    HistoryStore store(connect);
    std::vector<TransferRecord> records;
    EXPECT_TRUE(store.List({}, &records).ok());
    return records;
  }

  StockSite site_;
};

TEST_F(QuayctlImportTest, ASuccessfulImportPrintsWhatItStoredAndLogsTheUser) {
  const Result r = Import({"Harbor", "--user", "cron"});
  EXPECT_EQ(r.code, kExitOk);
  EXPECT_EQ(r.out, "imported: 2 rows into stock\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(StoredRows(), 2);
  EXPECT_NE(ReadFile(site_.Path("transfer.log"))
                .find(",Harbor,cron,success,parse data and transfered to database,\r\n"),
            std::string::npos);
}

TEST_F(QuayctlImportTest, ATestNodePrintsTestAndSucceeds) {
  WriteSite(u"test");
  const Result r = Import({"Harbor"});
  EXPECT_EQ(r.code, kExitOk);
  EXPECT_EQ(r.out, "test\nimported: 2 rows into stock\n");
  EXPECT_EQ(StoredRows(), 2);
}

TEST_F(QuayctlImportTest, AFailureIsPrintedAndExitsWithOne) {
  WriteFile(site_.Path("harbor.dat"), std::string("\x01\0\0\0", 4));
  const Result r = Import({"Harbor"});
  EXPECT_EQ(r.code, kExitFailed);
  EXPECT_EQ(r.err, "error:restore data failed\nerror:the datafile format is wrong\n");
  EXPECT_EQ(Import({"Elsewhere"}).err, "error: no this node:Elsewhere\n");
  EXPECT_EQ(StoredRows(), 0);
}

TEST_F(QuayctlImportTest, TheSameFileIsStoredOnceUnlessForcedAgain) {
  ASSERT_EQ(Import({"Harbor", "--user", "cron"}).code, kExitOk);
  const Result repeated = Import({"Harbor", "--user", "cron"});
  EXPECT_EQ(repeated.code, kExitOk);
  EXPECT_EQ(repeated.out.rfind("notice:this data file was imported before (", 0), 0u)
      << repeated.out;
  // Nothing was stored again, so nothing is said to be imported.
  EXPECT_EQ(repeated.out.find("imported:"), std::string::npos) << repeated.out;
  EXPECT_EQ(repeated.err, "");
  EXPECT_EQ(StoredRows(), 2);
  const Result forced = Import({"Harbor", "--again"});
  EXPECT_EQ(forced.code, kExitOk);
  EXPECT_EQ(forced.out, "imported: 2 rows into stock\n");
  EXPECT_EQ(StoredRows(), 4);
}

TEST_F(QuayctlImportTest, StoredRowsWithAFailedLogSucceedWithTheWarning) {
  // The log's path is a folder: the line cannot be written, the rows are stored all the same.
  std::filesystem::create_directory(site_.Path("transfer.log"));
  const Result r = Import({"Harbor"});
  EXPECT_EQ(r.code, kExitOk);
  EXPECT_EQ(r.err.rfind("warning:the rows were stored, but the transfer log could not be "
                        "written\nerror:when open log file.",
                        0),
            0u)
      << r.err;
  EXPECT_EQ(r.out, "imported: 2 rows into stock\n");
  EXPECT_EQ(StoredRows(), 2);
}

// A table matched by key whose key columns have no index gets one line of hint; an index that
// begins with the key columns, in any order, silences it.
TEST_F(QuayctlImportTest, AKeyedTableWithoutAnIndexGetsAHint) {
  {
    Connection db;
    db.Open(site_.connect());
    db.Execute(u"CREATE TABLE sales (id INTEGER, shop CHAR(5), amount REAL)");
  }
  WriteFile(site_.Path("harbor.shm"),
            Utf16FileBytes(u"table=stock,insert:stock,insert\r\n"
                           u"field=item,varchar,50,,:item,varchar,50,,\r\n"
                           u"table=sales,update_insert:sales,update_insert\r\n"
                           u"field=id,int,4,key,:id,int,4,key,\r\n"
                           u"field=shop,char,5,key,:shop,char,5,key,\r\n"
                           u"field=amount,double,8,,:amount,double,8,,\r\n"));
  const Result hinted = Import({"Harbor"});
  EXPECT_EQ(hinted.code, kExitOk);
  EXPECT_EQ(hinted.err,
            "quayctl: hint: the key columns of sales have no index, so every import reads the "
            "whole table; an index on them keeps each import's cost independent of the table's "
            "size\n");
  {
    Connection db;
    db.Open(site_.connect());
    db.Execute(u"CREATE INDEX sales_by_key ON sales (shop, id, amount)");
  }
  const Result quiet = Import({"Harbor"});
  EXPECT_EQ(quiet.code, kExitOk);
  EXPECT_EQ(quiet.err, "");
}

// Each run is recorded in the site's history as quayctl's import, with the account, the outcome
// and the rows it moved: a stored file, the same file again (a notice, nothing moved), a broken
// file (an import failure, no rows).
TEST_F(QuayctlImportTest, EveryRunIsRecordedInTheSitesHistory) {
  struct Case {
    const char* user;
    bool broken_file;
    const char* outcome_start;
    FailureKind failure;
    std::optional<int64_t> rows;
  };
  const Case cases[] = {
      {"cron", false, "", FailureKind::None, 2},
      {"alice", false, "notice:this data file was imported before (", FailureKind::None, 0},
      {"cron", true, "error:restore data failed", FailureKind::Import, std::nullopt},
  };
  for (const Case& c : cases) {
    if (c.broken_file) WriteFile(site_.Path("harbor.dat"), std::string("\x01\0\0\0", 4));
    const double before = Now();
    Import({"Harbor", "--user", c.user});
    const double after = Now();
    const std::vector<TransferRecord> history = History();
    ASSERT_FALSE(history.empty());
    const TransferRecord& r = history.back();
    SCOPED_TRACE(r.outcome);
    EXPECT_EQ(r.source, TransferSource::QuayctlImport);
    EXPECT_EQ(r.location, "Harbor");
    EXPECT_EQ(r.account, c.user);
    EXPECT_EQ(r.outcome.rfind(c.outcome_start, 0), 0u);
    EXPECT_EQ(r.failure, c.failure);
    EXPECT_TRUE(r.Finished());
    EXPECT_EQ(r.rows_moved, c.rows);
    EXPECT_GE(r.started, before);
    ASSERT_TRUE(r.ended);
    EXPECT_LE(*r.ended, after);
    ASSERT_TRUE(r.import_seconds);
    EXPECT_LE(*r.import_seconds, *r.Duration());
  }
  const std::vector<TransferRecord> history = History();
  ASSERT_EQ(history.size(), 3u);
  ASSERT_EQ(history[0].tables.size(), 1u);
  EXPECT_EQ(history[0].tables[0].table, "stock");
  EXPECT_EQ(history[0].tables[0].read, 2);

  // quayctl history shows them as what they are, in its lines and its JSON.
  const Result lines = RunCommand(RunHistory, {"Harbor"});
  ASSERT_EQ(lines.code, kExitOk) << lines.err;
  EXPECT_NE(lines.out.find("\tHarbor\tcron\tsuccess\t2 rows\t"), std::string::npos) << lines.out;
  EXPECT_NE(lines.out.find("\tquayctl import\n"), std::string::npos) << lines.out;
  const Result json = RunCommand(RunHistory, {"Harbor", "--json"});
  ASSERT_EQ(json.code, kExitOk) << json.err;
  const nlohmann::json list = nlohmann::json::parse(json.out);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["source"], "quayctl import");
  EXPECT_EQ(list[0]["account"], "cron");
  EXPECT_EQ(list[0]["rows_moved"], 2);
  EXPECT_EQ(list[2]["failure"], "import");
}

// An import run outside a site folder leaves no history file behind.
TEST_F(QuayctlImportTest, NoHistoryOutsideASiteFolder) {
  std::filesystem::remove(site_.Path("quaycfg.app"));
  EXPECT_EQ(Import({"Harbor"}).code, kExitFailed);
  EXPECT_FALSE(std::filesystem::exists(site_.Path("history.db")));
}

TEST_F(QuayctlImportTest, WrongArgumentsAreAUsageError) {
  for (const Args& args : {Args{}, Args{"a", "b"}, Args{"a", "--user"}, Args{"a", "--force"}}) {
    EXPECT_EQ(Import(args).code, kExitUsage);
  }
}

}  // namespace
}  // namespace quay::quayctl
