// quayctl import: one import from the site folder, its exit code and what it prints.
#include <gtest/gtest.h>

#include <sstream>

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

class QuayctlImportTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteSite(u"active"); }

  void WriteSite(const std::u16string& status) {
    site_.WriteSite(site_.PathText("transfer.log"), status);
  }

  int32_t StoredRows() { return site_.StoredRows(); }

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

TEST_F(QuayctlImportTest, WrongArgumentsAreAUsageError) {
  for (const Args& args : {Args{}, Args{"a", "b"}, Args{"a", "--user"}, Args{"a", "--force"}}) {
    EXPECT_EQ(Import(args).code, kExitUsage);
  }
}

}  // namespace
}  // namespace quay::quayctl
