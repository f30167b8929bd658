// Exact values from a node's database to the central one, through the node's extraction, the
// data file and the import (per row and set-based), on SQLite and PostgreSQL at either end:
// boundary values of int64, decimal, bool and timestamp and NULLs of every NULL-marked type
// arrive exactly; pgbench's tables move with `filler` marked NULL-carrying and the central
// rows equal the node's.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "e2e/library_transfer.h"
#include "server/import.h"
#include "server/test_site.h"
#include "shared/db/connection.h"
#include "shared/db/recordset.h"
#include "shared/schema_file.h"
#include "shared/text.h"
#include "testing/test_env.h"

namespace quay {
namespace {

enum class Engine { SQLite, PostgreSQL };

struct Route {
  Engine node;
  Engine central;
  bool setBased;
};

std::string RouteName(const ::testing::TestParamInfo<Route>& info) {
  auto name = [](Engine e) { return e == Engine::SQLite ? std::string("SQLite") : "PostgreSQL"; };
  return name(info.param.node) + "To" + name(info.param.central) +
         (info.param.setBased ? "SetBased" : "PerRow");
}

// The two databases of one route and a transfer between them. Tables made by Create are
// dropped at both ends at the end.
class Ends {
 public:
  Ends() = default;
  Ends(const Ends&) = delete;
  Ends& operator=(const Ends&) = delete;

  // False (and the test skipped or failed) when a PostgreSQL end has no server.
  bool Open(const Route& route) {
    route_ = route;
    node_connect_ = Connect(route.node, "node.db", true);
    central_connect_ = Connect(route.central, "central.db", false);
    if (node_connect_.empty() || central_connect_.empty()) return false;
    node_.Open(node_connect_);
    central_.Open(central_connect_);
    return true;
  }

  ~Ends() {
    for (const std::u16string& t : tables_) {
      if (node_.IsOpen()) node_.Execute(u"DROP TABLE IF EXISTS " + t);
      if (central_.IsOpen()) central_.Execute(u"DROP TABLE IF EXISTS " + t);
    }
    for (const std::u16string& t : central_tables_) {
      if (central_.IsOpen()) central_.Execute(u"DROP TABLE IF EXISTS " + t);
    }
  }

  std::u16string Connect(Engine engine, const char* file, bool node) {
    if (engine == Engine::PostgreSQL) {
      return FromUtf8(node ? testing::PostgresNodeConnectString() : testing::PostgresConnectString());
    }
    const std::string path = (dir_ / file).string();
    if (std::FILE* f = std::fopen(path.c_str(), "ab")) std::fclose(f);
    return FromUtf8("Provider=SQLite;Data Source=" + path + ";");
  }

  bool Pg(bool node) const {
    return (node ? route_.node : route_.central) == Engine::PostgreSQL;
  }

  // Creates `table` at both ends from a column list per engine.
  void Create(const std::u16string& table, const std::u16string& pgColumns,
              const std::u16string& sqliteColumns) {
    tables_.push_back(table);
    for (Connection* c : {&node_, &central_}) {
      const bool pg = Pg(c == &node_);
      c->Execute(u"DROP TABLE IF EXISTS " + table);
      c->Execute(u"CREATE TABLE " + table + u" (" + (pg ? pgColumns : sqliteColumns) + u")");
    }
  }

  // Creates `table` at the centre only (the node's is there already).
  void CreateCentral(const std::u16string& table, const std::u16string& pgColumns,
                     const std::u16string& sqliteColumns) {
    central_tables_.push_back(table);
    central_.Execute(u"DROP TABLE IF EXISTS " + table);
    central_.Execute(u"CREATE TABLE " + table + u" (" + (Pg(false) ? pgColumns : sqliteColumns) +
                     u")");
  }

  Connection& node() { return node_; }
  Connection& central() { return central_; }

  // Extracts the schema's tables at the node and imports the file at the centre. Returns the
  // node's error or the import's, "" when both went through; `paths` gets the way each
  // section was stored.
  std::string Transfer(const std::string& schemaLines, std::vector<SinkPath>* paths = nullptr) {
    ImportOptions options;
    options.setBased = route_.setBased;
    ImportResult result;
    const std::string failed =
        e2e::TransferThroughLibraries(dir_.path(), "exact", node_connect_, central_connect_,
                                      schemaLines, options, nullptr, &result);
    if (!failed.empty()) return failed;
    if (paths) {
      paths->clear();
      for (const TableCounts& t : result.tables) paths->push_back(t.path);
    }
    return "";
  }

  // Every row of `select` as one line of values, read exactly (the same reading at both
  // ends, so equal lines are equal values).
  static std::vector<std::string> Dump(Connection& c, const std::u16string& select) {
    c.SetExactValues(true);
    Recordset rs;
    rs.Open(select, c);
    std::vector<std::string> rows;
    while (!rs.IsEOF()) {
      std::string line;
      for (size_t i = 0; i < rs.Fields().Count(); ++i) {
        const Value v = rs.Fields().Item(i).Value();
        line += (i ? "|" : "") + (v.IsNull() ? std::string("<NULL>") : ToUtf8(v.ToText()));
      }
      rows.push_back(line);
      rs.MoveNext();
    }
    return rows;
  }

  testing::TempDir dir_;
  Route route_{};
  std::u16string node_connect_, central_connect_;
  Connection node_, central_;
  std::vector<std::u16string> tables_;         // at both ends
  std::vector<std::u16string> central_tables_;  // at the centre only
};

class ExactTransferTest : public ::testing::TestWithParam<Route>, public Ends {
 protected:
  void SetUp() override {
    if (!Open(GetParam())) GTEST_SKIP();
  }
};

TEST_P(ExactTransferTest, BoundaryValuesAndNullsArriveExactly) {
  const std::u16string t = FromUtf8(testing::TestTableName("exact"));
  Create(t,
         u"id integer PRIMARY KEY, big bigint, dec numeric, flag boolean, ts timestamp, "
         u"tz timestamptz, i integer, d double precision, dt timestamp, s varchar(20), "
         u"c char(3), bl bytea",
         u"id INTEGER PRIMARY KEY, big BIGINT, dec DECIMAL TEXT, flag BOOLEAN, ts TIMESTAMP, "
         u"tz TIMESTAMP, i INTEGER, d DOUBLE, dt DATETIME, s VARCHAR(20), c CHAR(3), bl BLOB");
  const bool pg = Pg(true);
  const std::u16string yes = pg ? u"true" : u"1", no = pg ? u"false" : u"0";
  // A time zone's offset goes with the instant at PostgreSQL; SQLite has no zones.
  auto tz = [&](const char16_t* utc, const char16_t* local) { return pg ? local : utc; };
  const std::vector<std::u16string> rows = {
      u"1, -9223372036854775808, '-99999999999999999999999999999999999999', " + no +
          u", '0001-01-01 00:00:00.000001', '" + tz(u"0001-01-01 00:00:00", u"0001-01-01 00:00:00+00") +
          u"', -2147483648, -1e300, '0100-01-01 00:00:00', '', 'aaa', " +
          (pg ? u"''::bytea" : u"x''"),
      u"2, 9223372036854775807, '99999999999999999999999999999999999999', " + yes +
          u", '9999-12-31 23:59:59.999999', '" +
          tz(u"9999-12-31 23:59:59.999999", u"9999-12-31 23:59:59.999999+00") +
          u"', 2147483647, 1e300, '9999-12-31 23:59:59', 'zz', 'abc', " +
          (pg ? u"'\\x00ff00'::bytea" : u"x'00ff00'"),
      u"3, 0, '0', " + no + u", '2024-02-29 12:00:00', '" +
          tz(u"2021-10-31 01:30:00", u"2021-10-31 02:30:00+01") + u"', 0, 0, '2024-02-29', 'a', 'x y', " +
          (pg ? u"'\\x00'::bytea" : u"x'00'"),
      u"4, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL",
      u"5, 1, '0.00000000000000000000000000000000000001', " + yes + u", '2021-03-28 02:30:00', '" +
          tz(u"2021-03-28 00:30:00.5", u"2021-03-28 01:30:00.5+01") +
          u"', 1, 0.1, '2021-03-28 02:30:00', 'ß東🚢', 'Ωüß', NULL",
      u"6, -1, '1.10', NULL, '2000-02-29 23:59:59.999999', NULL, NULL, NULL, NULL, NULL, NULL, NULL",
  };
  for (const std::u16string& row : rows) node_.Execute(u"INSERT INTO " + t + u" VALUES (" + row + u")");
  const std::string name = ToUtf8(t);
  const std::string schema =
      "table=" + name + ",update_insert:" + name + ",update_insert\n"
      "field=id,int,4,key,:id,int,4,key,\n"
      "field=big,int64?,8,,:big,int64?,8,,\n"
      "field=dec,decimal?,38,,:dec,decimal?,38,,\n"
      "field=flag,bool?,1,,:flag,bool?,1,,\n"
      "field=ts,timestamp?,8,,:ts,timestamp?,8,,\n"
      "field=tz,timestamp?,8,,:tz,timestamp?,8,,\n"
      "field=i,int?,4,,:i,int?,4,,\n"
      "field=d,double?,8,,:d,double?,8,,\n"
      "field=dt,date?,8,,:dt,date?,8,,\n"
      "field=s,varchar?,20,,:s,varchar?,20,,\n"
      "field=c,char?,3,,:c,char?,3,,\n"
      "field=bl,blob?,50,,:bl,blob?,50,,\n";
  std::vector<SinkPath> paths;
  ASSERT_EQ(Transfer(schema, &paths), "");
  // A blob keeps the table from the set statements; without it they store it.
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0], SinkPath::Rows);
  const std::u16string select = u"SELECT id,big,dec,flag,ts,tz,i,d,dt,s,c,bl FROM " + t + u" ORDER BY id";
  const std::vector<std::string> want = Dump(node_, select);
  EXPECT_EQ(Dump(central_, select), want);
  // The same file again updates every row to itself.
  ASSERT_EQ(Transfer(schema), "");
  EXPECT_EQ(Dump(central_, select), want);

  // Without the blob the set statements store the rows, with the same outcome.
  const std::u16string u = FromUtf8(testing::TestTableName("exactset"));
  Create(u, u"id integer PRIMARY KEY, big bigint, dec numeric, flag boolean, ts timestamp, "
            u"tz timestamptz, i integer, d double precision, dt timestamp, s varchar(20), "
            u"c char(3)",
         u"id INTEGER PRIMARY KEY, big BIGINT, dec DECIMAL TEXT, flag BOOLEAN, ts TIMESTAMP, "
         u"tz TIMESTAMP, i INTEGER, d DOUBLE, dt DATETIME, s VARCHAR(20), c CHAR(3)");
  node_.Execute(u"INSERT INTO " + u + u" SELECT id,big,dec,flag,ts,tz,i,d,dt,s,c FROM " + t);
  std::string setSchema = schema;
  for (size_t at; (at = setSchema.find(name)) != std::string::npos;) {
    setSchema.replace(at, name.size(), ToUtf8(u));
  }
  setSchema.erase(setSchema.find("field=bl,"));
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(Transfer(setSchema, &paths), "");
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0], GetParam().setBased ? SinkPath::Upsert : SinkPath::Rows);
    const std::u16string setSelect = u"SELECT id,big,dec,flag,ts,tz,i,d,dt,s,c FROM " + u + u" ORDER BY id";
    EXPECT_EQ(Dump(central_, setSelect), Dump(node_, setSelect));
  }
}

TEST_P(ExactTransferTest, KeysOfTheNewTypesMatchAndANullKeyIsRefused) {
  const std::u16string t = FromUtf8(testing::TestTableName("exactkey"));
  Create(t, u"big bigint, ts timestamp, flag boolean, dec numeric, n integer",
         u"big BIGINT, ts TIMESTAMP, flag BOOLEAN, dec DECIMAL TEXT, n INTEGER");
  const bool pg = Pg(true);
  const std::u16string yes = pg ? u"true" : u"1";
  node_.Execute(u"INSERT INTO " + t + u" VALUES (9007199254740993, '2004-03-05 12:00:00.000001', " +
                yes + u", '12345678901234567890.10', 1)");
  node_.Execute(u"INSERT INTO " + t + u" VALUES (9007199254740992, '2004-03-05 12:00:00', " + yes +
                u", '12345678901234567890.1', 2)");
  // Stored rows that differ from the incoming ones only beyond a double's or a second's reach.
  const std::u16string cyes = Pg(false) ? u"true" : u"1";
  central_.Execute(u"INSERT INTO " + t + u" VALUES (9007199254740993, '2004-03-05 12:00:00.000001', " +
                   cyes + u", '12345678901234567890.1', 0)");
  central_.Execute(u"INSERT INTO " + t + u" VALUES (9007199254740992, '2004-03-05 12:00:00.000002', " +
                   cyes + u", '12345678901234567890.1', 0)");
  const std::string name = ToUtf8(t);
  const std::string schema =
      "table=" + name + ",update_insert:" + name + ",update_insert\n"
      "field=big,int64,8,key,:big,int64,8,key,\n"
      "field=ts,timestamp,8,key,:ts,timestamp,8,key,\n"
      "field=flag,bool,1,key,:flag,bool,1,key,\n"
      "field=dec,decimal,38,key,:dec,decimal,38,key,\n"
      "field=n,int,4,,:n,int,4,,\n";
  ASSERT_EQ(Transfer(schema), "");
  // The first row updated the stored one (1.10 equals 1.1), the second matched none.
  EXPECT_EQ(Dump(central_, u"SELECT big,n FROM " + t + u" ORDER BY big, n"),
            (std::vector<std::string>{"9007199254740992|0", "9007199254740992|2",
                                      "9007199254740993|1"}));

  // A NULL-marked key holding NULL: the node refuses the row of an update_insert table.
  const std::string nullable =
      "table=" + name + ",update_insert:" + name + ",update_insert\n"
      "field=big,int64?,8,key,:big,int64?,8,key,\n"
      "field=n,int,4,,:n,int,4,,\n";
  node_.Execute(u"INSERT INTO " + t + u" (big, n) VALUES (NULL, 3)");
  EXPECT_EQ(Transfer(nullable),
            "node: error:when extract table:" + name + "\nerror:the key field big of table " +
                name + " is NULL in a row; an update_insert table finds its rows by their keys "
                "and cannot take it\n");
}

TEST_P(ExactTransferTest, AValueTheTypeCannotCarryIsRefusedAtTheNodeWithItsRowKey) {
  const std::u16string t = FromUtf8(testing::TestTableName("exactbad"));
  Create(t, u"id integer, big bigint, d double precision", u"id INTEGER, big BIGINT, d DOUBLE");
  node_.Execute(u"INSERT INTO " + t + u" VALUES (7, NULL, 1.5)");
  const std::string name = ToUtf8(t);
  const std::string error = Transfer(
      "table=" + name + ",update_insert:" + name + ",update_insert\n"
      "field=id,int,4,key,:id,int,4,key,\n"
      "field=big,int64,8,,:big,int64,8,,\n");
  EXPECT_NE(error.find("the value NULL of field big cannot be written as int64: mark the type "
                       "int64? to carry NULL"),
            std::string::npos)
      << error;
  EXPECT_NE(error.find("id=7"), std::string::npos) << error;
  EXPECT_EQ(Dump(central_, u"SELECT id FROM " + t), std::vector<std::string>{});
}

struct PgbenchTable {
  const char16_t* name;
  const char16_t* pgColumns;
  const char16_t* sqliteColumns;
  const char* fields;  // field halves without the condition, joined by "|"
  const char* order;
};

const PgbenchTable kPgbenchTables[] = {
    {u"pgbench_branches", u"bid int NOT NULL PRIMARY KEY, bbalance int, filler char(88)",
     u"bid INTEGER NOT NULL PRIMARY KEY, bbalance INTEGER, filler CHAR(88)",
     "bid,int,4,key|bbalance,int,4,|filler,char?,88,", "bid"},
    {u"pgbench_tellers", u"tid int NOT NULL PRIMARY KEY, bid int, tbalance int, filler char(84)",
     u"tid INTEGER NOT NULL PRIMARY KEY, bid INTEGER, tbalance INTEGER, filler CHAR(84)",
     "tid,int,4,key|bid,int,4,|tbalance,int,4,|filler,char?,84,", "tid"},
    {u"pgbench_accounts", u"aid int NOT NULL PRIMARY KEY, bid int, abalance int, filler char(84)",
     u"aid INTEGER NOT NULL PRIMARY KEY, bid INTEGER, abalance INTEGER, filler CHAR(84)",
     "aid,int,4,key|bid,int,4,|abalance,int,4,|filler,char?,84,", "aid"},
    {u"pgbench_history", u"tid int, bid int, aid int, delta int, mtime timestamp, filler char(22)",
     u"tid INTEGER, bid INTEGER, aid INTEGER, delta INTEGER, mtime TIMESTAMP, filler CHAR(22)",
     "tid,int,4,|bid,int,4,|aid,int,4,|delta,int,4,|mtime,timestamp,8,|filler,char?,22,",
     "mtime, tid, bid, aid, delta"},
};

std::string PgbenchSchema() {
  std::string schema;
  for (const PgbenchTable& table : kPgbenchTables) {
    const std::string name = ToUtf8(table.name);
    const std::string op = name == "pgbench_history" ? "insert" : "update_insert";
    schema += "table=" + name + "," + op + ":" + name + "," + op + "\n";
    const std::string fields = table.fields;
    for (size_t start = 0; start <= fields.size();) {
      const size_t bar = std::min(fields.find('|', start), fields.size());
      const std::string half = fields.substr(start, bar - start) + ",";
      schema += "field=" + half + ":" + half + "\n";
      start = bar + 1;
    }
  }
  return schema;
}

// pgbench's own tables at a PostgreSQL node, moved to both central engines by both import
// paths. One test, as pgbench's table names are fixed.
TEST(ExactTransferPgbench, PgbenchTablesArriveAsTheNodeHoldsThem) {
  const std::string node = testing::PostgresNodeConnectString();
  if (node.empty()) return;
  const std::string port = testing::Env("QUAY_TEST_PG_PORT");
  ASSERT_FALSE(port.empty());
  // Scale 1, and a few transactions so that pgbench_history has rows; the filler of
  // branches, tellers and history stays NULL.
  const std::string pgbench =
      "PGPASSWORD=quay-test-pw pgbench -h 127.0.0.1 -p " + port + " -U quay ";
  ASSERT_EQ(std::system((pgbench + "-i -q -s 1 quay_node >/dev/null 2>&1").c_str()), 0);
  ASSERT_EQ(std::system((pgbench + "-n -t 50 -c 1 quay_node >/dev/null 2>&1").c_str()), 0);
  for (const Route& route : {Route{Engine::PostgreSQL, Engine::SQLite, true},
                             Route{Engine::PostgreSQL, Engine::SQLite, false},
                             Route{Engine::PostgreSQL, Engine::PostgreSQL, true},
                             Route{Engine::PostgreSQL, Engine::PostgreSQL, false}}) {
    SCOPED_TRACE(::testing::Message() << "central " << (route.central == Engine::SQLite ? "SQLite" : "PostgreSQL")
                                      << (route.setBased ? ", set-based" : ", per row"));
    Ends ends;
    ASSERT_TRUE(ends.Open(route));
    for (const PgbenchTable& table : kPgbenchTables) {
      ends.CreateCentral(table.name, table.pgColumns, table.sqliteColumns);
    }
    ASSERT_EQ(ends.Transfer(PgbenchSchema()), "");
    for (const PgbenchTable& table : kPgbenchTables) {
      SCOPED_TRACE(ToUtf8(table.name));
      const std::u16string select =
          u"SELECT * FROM " + std::u16string(table.name) + u" ORDER BY " + FromUtf8(table.order);
      const std::vector<std::string> want = Ends::Dump(ends.node(), select);
      EXPECT_FALSE(want.empty());
      EXPECT_EQ(Ends::Dump(ends.central(), select), want);
    }
    EXPECT_EQ(Ends::Dump(ends.central(), u"SELECT count(*) FROM pgbench_history WHERE filler IS NULL"),
              std::vector<std::string>{"50"});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Routes, ExactTransferTest,
    ::testing::Values(Route{Engine::SQLite, Engine::SQLite, true},
                      Route{Engine::SQLite, Engine::SQLite, false},
                      Route{Engine::SQLite, Engine::PostgreSQL, true},
                      Route{Engine::SQLite, Engine::PostgreSQL, false},
                      Route{Engine::PostgreSQL, Engine::SQLite, true},
                      Route{Engine::PostgreSQL, Engine::SQLite, false},
                      Route{Engine::PostgreSQL, Engine::PostgreSQL, true},
                      Route{Engine::PostgreSQL, Engine::PostgreSQL, false}),
    RouteName);

}  // namespace
}  // namespace quay
