// quayctl discover against a real SQLite file, the real PostgreSQL server and the MariaDB server
// through the ODBC provider's catalog functions: the listing, the
// lines alone, chosen tables, unknown tables, bad connection strings and the string read from
// standard input.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <sstream>

#include "shared/db/connection.h"
#include "shared/db/db_test_support.h"
#include "shared/text.h"
#include "testing/test_env.h"
#include "tools/quayctl_commands.h"
#include "tools/quayctl_test_support.h"
#include "tools/schema_lines.h"

namespace quay::quayctl {
namespace {

using quay::testing::DbFixture;

class DiscoverTest : public DbFixture {
 protected:
  void SetUp() override {
    DbFixture::SetUp();
    if (!conn_) return;
    const auto& k = *GetParam();
    orders_ = ToUtf8(Table(u"orders"));
    log_ = ToUtf8(Table(u"log"));
    Create(FromUtf8(orders_), u"id " + std::u16string(k.intType) + u" PRIMARY KEY, shop " +
                                  k.charType + u", total " + k.doubleType);
    Create(FromUtf8(log_), u"line " + std::u16string(k.varcharType) + u", \"at time\" " +
                               k.dateType);
  }

  std::string Connect() const { return ToUtf8(connect_); }

  std::string orders_, log_;
};

TEST_P(DiscoverTest, Commands) {
  const std::string ordersLines = "table=" + orders_ + ",update_insert:" + orders_ +
                                  ",update_insert\n"
                                  "field=id,int,4,key,:id,int,4,key,\n"
                                  "field=shop,char,5,,:shop,char,5,,\n"
                                  "field=total,double,8,,:total,double,8,,\n";
  const std::string logLines = "table=" + log_ + ",insert:" + log_ + ",insert\n"
                               "field=line,varchar,50,,:line,varchar,50,,\n";
  struct Case {
    const char* what;
    Args args;
    int code;
    std::string out;     // exact, unless `contains` is set
    std::string contains;
    std::string err;     // contained in the error output
  };
  const Case cases[] = {
      {"lines of chosen tables, in the order asked",
       {Connect(), log_, orders_, "--lines"}, kExitOk, logLines + ordersLines, "", ""},
      {"one table listed with its columns",
       {Connect(), orders_},
       kExitOk,
       "",
       orders_ + " (table, primary key id)\n", ""},
      {"a column the schema cannot carry is shown and left out",
       {Connect(), log_},
       kExitOk,
       "",
       "not carried: the name needs quotes in SQL", ""},
      {"an unknown table", {Connect(), "no_such_table"}, kExitFailed, "", "", "no_such_table"},
      {"an unknown provider",
       {"Provider=Oracle;Data Source=x;"}, kExitFailed, "", "", "Provider cannot be found"},
      {"no connection string", {}, kExitUsage, "", "", ""},
      {"an unknown option", {Connect(), "--tables"}, kExitUsage, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = RunCommand(RunDiscover, c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    if (c.contains.empty()) {
      EXPECT_EQ(r.out, c.out);
    } else {
      EXPECT_NE(r.out.find(c.contains), std::string::npos) << r.out;
    }
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }

  // The whole listing holds both tables, each followed by its lines.
  const Result all = RunCommand(RunDiscover, {Connect()});
  ASSERT_EQ(all.code, kExitOk) << all.err;
  EXPECT_NE(all.out.find(ordersLines), std::string::npos);
  EXPECT_NE(all.out.find(logLines), std::string::npos);
  EXPECT_NE(all.out.find("  shop   " + std::string(IsPostgres() ? "character(5)" : "CHAR(5)")),
            std::string::npos)
      << all.out;
}

// The lines are the plain form `quayctl schema write` reads: one pair per table, as proposed.
TEST_P(DiscoverTest, LinesAreWhatSchemaWriteReads) {
  const Result r = RunCommand(RunDiscover, {Connect(), orders_, log_, "--lines"});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  std::istringstream in(r.out);
  SchemaPair pair;
  const std::vector<SchemaProblem> problems = ReadSchemaLines(in, pair);
  for (const SchemaProblem& p : problems) ADD_FAILURE() << p.line << ": " << p.message;
  ASSERT_EQ(pair.targets.size(), 2u);
  EXPECT_EQ(ToUtf8(pair.sources[0].name), orders_);
  EXPECT_EQ(pair.targets[0].fields.size(), 3u);
  EXPECT_EQ(pair.targets[1].fields.size(), 1u);  // the column with a space stays out
}

// The string read from standard input keeps the password out of the process list.
TEST_P(DiscoverTest, ConnectionStringFromStandardInput) {
  quay::testing::TempDir dir;
  const auto input = dir / "connect";
  {
    std::FILE* f = std::fopen(input.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "%s\n", Connect().c_str());
    std::fclose(f);
  }
  const std::string command = std::string(QUAYCTL_PATH) + " discover - " + orders_ +
                              " --lines < '" + input.string() + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int status = pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  EXPECT_EQ(out.rfind("table=" + orders_ + ",update_insert:", 0), 0u) << out;
}

INSTANTIATE_TEST_SUITE_P(Backends, DiscoverTest,
                         ::testing::Values(&quay::testing::SqliteKind(),
                                           &quay::testing::PostgresKind(),
                                           &quay::testing::MariaDbKind()),
                         quay::testing::BackendName);

}  // namespace
}  // namespace quay::quayctl
