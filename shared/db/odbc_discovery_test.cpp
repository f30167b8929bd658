// Discovery through ODBC's catalog functions: a MariaDB table's columns are proposed from the
// types the driver reports, keys and NOT NULL included, and a PostgreSQL table read through
// psqlODBC is proposed as the native catalog proposes it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/db/connection.h"
#include "shared/db/schema_discovery.h"
#include "shared/text.h"
#include "testing/test_env.h"

namespace quay {
namespace {

// The result points into `tables`, so that vector must outlive it; null when no table has the
// name.
const DiscoveredTable* Find(const std::vector<DiscoveredTable>& tables,
                            const std::u16string& name) {
  for (const DiscoveredTable& t : tables) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

// The table's proposal as schema lines, with the declared types for the messages.
std::string Lines(const DiscoveredTable& table) {
  // A column with a problem gets " !" after its type, so comparing the whole text also checks that
  // no column has one.
  std::string out = ToUtf8(PairLines(table.Proposal()));
  for (const DiscoveredColumn& c : table.columns) {
    out += ToUtf8(c.name) + " " + ToUtf8(c.declaredType) + (c.problem.empty() ? "" : " !") + "\n";
  }
  return out;
}

// Drops the table when the test's scope ends, also when a failed ASSERT returns early. It keeps a
// reference to the connection, so it must be declared after it to be destroyed first.
struct Dropper {
  Connection& c;
  std::u16string table;
  ~Dropper() { c.Execute(u"DROP TABLE IF EXISTS " + table); }
};

TEST(OdbcDiscoveryTest, AMariaDbTableIsProposedFromTheDriversTypes) {
  const std::string connect = testing::MariaDbConnectString();
  // Without a configured server the test ends here and counts as passed.
  if (connect.empty()) return;
  Connection c;
  c.Open(FromUtf8(connect));
  const std::u16string t = FromUtf8(testing::TestTableName("disc"));
  // Clears a table of the same name that an interrupted run may have left behind.
  c.Execute(u"DROP TABLE IF EXISTS " + t);
  c.Execute(u"CREATE TABLE " + t +
            u" (id integer NOT NULL, big bigint, amt decimal(12,3), ts datetime(6), d date, "
            u"name varchar(20) NOT NULL, code char(3), note longtext, pic longblob, f double, "
            u"PRIMARY KEY (id))");
  Dropper drop{c, t};
  const std::vector<DiscoveredTable> tables = SchemaDiscovery::ListTables(c);
  const DiscoveredTable* table = Find(tables, t);
  ASSERT_NE(table, nullptr);
  EXPECT_FALSE(table->view);
  const std::string name = ToUtf8(t);
  // In the expected lines "?" follows int64, decimal and timestamp for nullable columns, while
  // date, char, varchar, blob and double go without it though those columns may be nullable too.
  // The unbounded longtext and longblob get the sizes 4000 and 50, and datetime(6) is reported as
  // plain DATETIME.
  EXPECT_EQ(Lines(*table),
            "table=" + name + ",update_insert:" + name +
                ",update_insert\r\n"
                "field=id,int,4,key,:id,int,4,key,\r\n"
                "field=big,int64?,8,,:big,int64?,8,,\r\n"
                "field=amt,decimal?,12,,:amt,decimal?,12,,\r\n"
                "field=ts,timestamp?,8,,:ts,timestamp?,8,,\r\n"
                "field=d,date,8,,:d,date,8,,\r\n"
                "field=name,varchar,20,,:name,varchar,20,,\r\n"
                "field=code,char,3,,:code,char,3,,\r\n"
                "field=note,varchar,4000,,:note,varchar,4000,,\r\n"
                "field=pic,blob,50,,:pic,blob,50,,\r\n"
                "field=f,double,8,,:f,double,8,,\r\n"
                "id INT\nbig BIGINT\namt DECIMAL(12,3)\nts DATETIME\nd DATE\nname VARCHAR(20)\n"
                "code CHAR(3)\nnote LONGTEXT\npic LONGBLOB\nf DOUBLE\n");
  // Nullability is checked on its own for id and big, the first two columns in the order of the
  // CREATE TABLE.
  EXPECT_FALSE(table->columns[0].nullable);
  EXPECT_TRUE(table->columns[1].nullable);
}

// Lists one table twice, through a native connection and through the ODBC connect string, and
// takes the native result as the expected one. Both connect strings must lead to the same
// database, or the table will not be found the second time.
TEST(OdbcDiscoveryTest, APostgresTableThroughTheDriverIsProposedAsNatively) {
  const std::string odbc = testing::PostgresOdbcConnectString();
  const std::string native = testing::PostgresConnectString();
  if (odbc.empty() || native.empty()) return;
  Connection c;
  c.Open(FromUtf8(native));
  const std::u16string t = FromUtf8(testing::TestTableName("disc"));
  c.Execute(u"DROP TABLE IF EXISTS " + t);
  // The columns include types and names on which the two routes could part: a zoned timestamp, a
  // boolean, a numeric of 30 digits, an unbounded text and a quoted name with a capital.
  c.Execute(u"CREATE TABLE " + t +
            u" (id integer PRIMARY KEY, big bigint NOT NULL, amt numeric(30,10), ts timestamp, "
            u"tz timestamptz, d date, flag boolean, name varchar(20), code char(3), note text, "
            u"pic bytea, f double precision, \"Upper\" integer)");
  Dropper drop{c, t};
  const DiscoveredTable* want = nullptr;
  // Kept in a named vector because `want` points into it until the end of the test.
  const std::vector<DiscoveredTable> nativeTables = SchemaDiscovery::ListTables(c);
  want = Find(nativeTables, t);
  ASSERT_NE(want, nullptr);
  const std::vector<DiscoveredTable> odbcTables = SchemaDiscovery::ListTables(FromUtf8(odbc));
  const DiscoveredTable* got = Find(odbcTables, t);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(ToUtf8(PairLines(got->Proposal())), ToUtf8(PairLines(want->Proposal())));
  // The loop indexes both lists by one counter, so a difference in length has to stop the test
  // here.
  ASSERT_EQ(got->columns.size(), want->columns.size());
  for (size_t i = 0; i < got->columns.size(); ++i) {
    SCOPED_TRACE(ToUtf8(got->columns[i].name));
    // Nullability and problem texts are compared column by column; the declared types are not, so
    // the two routes may spell them differently.
    EXPECT_EQ(got->columns[i].nullable, want->columns[i].nullable);
    EXPECT_EQ(ToUtf8(got->columns[i].problem), ToUtf8(want->columns[i].problem));
  }
}

}  // namespace
}  // namespace quay
