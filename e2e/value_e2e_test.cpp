// Values and outcomes through whole transfers (the node's SQLite database, `ferrylink sync`,
// harborsite, FTP, the import) into a central SQLite database and into PostgreSQL: what
// arrives is what the node holds, or the node refuses the row with the field and the reason
// and nothing moves; rows that were stored are reported as stored.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "e2e/central_param.h"
#include "e2e/transfer_site.h"
#include "server/test_site.h"
#include "testing/test_env.h"

namespace quay::e2e {
namespace {

class ValueTransferTest : public ::testing::TestWithParam<Central> {
 protected:
  void SetUp() override {
    if (!quay::testing::HaveEnv("QUAY_TEST_FTP")) GTEST_SKIP();
    const std::optional<std::string> central = CentralConnect(GetParam());
    if (!central) GTEST_SKIP() << "no PostgreSQL test server";
    table_ = quay::testing::TestTableName(GetParam() == Central::SQLite ? "val_sqlite" : "val_pg");
    site_ = std::make_unique<TransferSite>(*central);
    const bool pg = GetParam() == Central::PostgreSQL;
    Execute(site_->central_connect(), "DROP TABLE IF EXISTS " + table_);
    Execute(site_->central_connect(), "CREATE TABLE " + table_ + " (id integer, code varchar(10), made " +
                                          (pg ? "timestamp" : "DATETIME") + ")");
    Execute(site_->node_connect(), "CREATE TABLE " + table_ + " (id INTEGER, code TEXT, made DATETIME)");
  }

  void TearDown() override {
    if (site_) Execute(site_->central_connect(), "DROP TABLE IF EXISTS " + table_);
  }

  void StartSite(const std::string& schema) {
    TransferSite::Node node;
    node.name = "site1";
    node.schema = schema;
    site_->AddNode(node);
    site_->WriteServerFile();
    site_->AddAccount("alice", "alice-pw", {"site1"});
    site_->Start();
  }

  std::string Schema() const {
    return "table=" + table_ + ",update_insert:" + table_ + ",update_insert\n"
           "field=id,int,4,key,:id,int,4,key,\n"
           "field=code,char,3,,:code,char,3,,\n"
           "field=made,date,8,,:made,date,8,,\n";
  }

  std::vector<std::string> Central() {
    return Query(site_->central_connect(),
                 "SELECT id, code, CAST(made AS text) FROM " + table_ + " ORDER BY id");
  }

  std::string table_;
  std::unique_ptr<TransferSite> site_;
};

TEST_P(ValueTransferTest, EachValueArrivesAsTheNodeHoldsItOrIsRefusedThere) {
  StartSite(Schema());
  struct Case {
    const char* name;
    const char* row;      // the node's one row, as SQL values
    bool transferred;
    std::string refusal;  // part of the node's report when it refuses
  };
  const Case cases[] = {
      {"two emoji in a char of three units: the first whole", "1, '\xF0\x9F\x98\x80\xF0\x9F\x98\x80', '2004-03-05 12:00:00'", true, ""},
      {"milliseconds near the end of a year", "2, 'ab', '2099-12-31 23:59:59.999'", true, ""},
      {"a date before the year 100", "3, 'cd', '0001-01-01'", false,
       "error:the value 0001-01-01 of field made cannot be written as date: a data file carries "
       "dates from 0100-01-01 to 9999-12-31\n"},
      {"a NULL key of an update_insert table", "NULL, 'ef', '2004-03-05 12:00:00'", false,
       "error:the key field id of table " + table_ + " is NULL in a row"},
  };
  const std::vector<std::string> arrived{
      "1|\xF0\x9F\x98\x80|2004-03-05 12:00:00", "2|ab|2099-12-31 23:59:59.999"};
  size_t expected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Execute(site_->node_connect(), "DELETE FROM " + table_);
    Execute(site_->node_connect(), "INSERT INTO " + table_ + " VALUES (" + std::string(c.row) + ")");
    const auto result = site_->Sync("site1", "alice", "alice-pw");
    if (c.transferred) {
      EXPECT_EQ(result.exit_code, 0) << result.output;
      ++expected;
    } else {
      EXPECT_EQ(result.exit_code, 1) << result.output;
      const std::string report = StepText(result.output, "ToTransferData");
      EXPECT_NE(report.find(c.refusal), std::string::npos) << report;
      EXPECT_EQ(StepText(result.output, "ParseDataToStore"), "<none>");
    }
    EXPECT_EQ(Central(), std::vector<std::string>(arrived.begin(), arrived.begin() + expected));
  }
}

TEST_P(ValueTransferTest, ASchemaWithoutTablesIsRefusedBeforeAnythingIsUploaded) {
  // A doubled byte order mark: the first line's key is no longer "table", so the file loads
  // as a schema that names no table.
  StartSite("\xEF\xBB\xBF" + Schema());
  const std::string earlier = "the node's earlier upload";
  quay::testing::WriteFile(site_->DataFile("site1"), earlier);
  const auto result = site_->Sync("site1", "alice", "alice-pw");
  EXPECT_EQ(result.exit_code, 1) << result.output;
  EXPECT_EQ(StepText(result.output, "ToTransferData").rfind("error:the schema file names no table:", 0), 0u)
      << result.output;
  EXPECT_EQ(quay::testing::ReadFile(site_->DataFile("site1")), earlier);
}

TEST_P(ValueTransferTest, StoredRowsWhoseLogLineDoesNotFitEndTheSyncWithAWarning) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  // The log lies on a file system of one page with room for the opening's line only.
  const std::filesystem::path small = site_->site_dir() / "small";
  std::filesystem::create_directory(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=4k,mode=0777") != 0) {
    GTEST_SKIP() << "tmpfs cannot be mounted here";
  }
  struct Unmount {
    std::filesystem::path dir;
    ~Unmount() { ::umount2(dir.c_str(), MNT_DETACH); }
  } unmount{small};
  quay::testing::WriteFile(small / "transfer.log", std::string(4096 - 75, 'x'));
  std::filesystem::create_symlink(small / "transfer.log", site_->LogFile());
  StartSite(Schema());
  Execute(site_->node_connect(),
          "INSERT INTO " + table_ + " VALUES (1, 'ab', '2004-03-05 12:00:00')");
  const auto result = site_->Sync("site1", "alice", "alice-pw");
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(StepText(result.output, "ParseDataToStore")
                .rfind("warning:the rows were stored, but the transfer log could not be written\n"
                       "error:when write log fileerror:No space left on device",
                       0),
            0u)
      << result.output;
  EXPECT_EQ(StepText(result.output, "outcome"), "transfer complete, with a warning");
  EXPECT_EQ(Central(), std::vector<std::string>{"1|ab|2004-03-05 12:00:00"});
  // The opening's line is whole, and nothing of the import's line is left behind it.
  const std::string log = quay::testing::ReadFile(small / "transfer.log");
  EXPECT_TRUE(log.ends_with(",site1,alice,success,load on and get schema,\r\n")) << log.substr(4000);
}

INSTANTIATE_TEST_SUITE_P(Centrals, ValueTransferTest,
                         ::testing::Values(Central::SQLite, Central::PostgreSQL), CentralName);

}  // namespace
}  // namespace quay::e2e
