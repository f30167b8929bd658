// Whole transfers through the ODBC provider: a node's rows read through a driver (MariaDB's,
// psqlODBC, the SQLite driver) arrive at SQLite and PostgreSQL centres equal to a native read
// of the node, and a centre behind a driver stores what the native engines store. The values
// are the ones drivers get wrong when they are not read with care: non-BMP text, a megabyte of
// text and of bytes, decimal(30,10), timestamp(6), the 64-bit extremes, NULLs of every type,
// an empty string beside NULL. A node that cannot be read (no such driver, a wrong password,
// a server that is down, a missing table) fails with the provider's and the driver's texts
// and nothing reaches the centre; a centre that cannot store fails the same way.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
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

// Where one end's database is and how it is reached.
enum class End { Sqlite, Postgres, MariaDbOdbc, PostgresOdbc, SqliteOdbc };
// The server behind an end, which decides how its tables and literals are spelled.
enum class Server { Sqlite, Postgres, MariaDb };

Server ServerOf(End end) {
  switch (end) {
    case End::Sqlite:
    case End::SqliteOdbc:
      return Server::Sqlite;
    case End::Postgres:
    case End::PostgresOdbc:
      return Server::Postgres;
    case End::MariaDbOdbc:
      return Server::MariaDb;
  }
  return Server::Sqlite;
}

struct Route {
  End node;
  End central;
};

std::string EndName(End end) {
  switch (end) {
    case End::Sqlite:
      return "SQLite";
    case End::Postgres:
      return "PostgreSQL";
    case End::MariaDbOdbc:
      return "MariaDbOdbc";
    case End::PostgresOdbc:
      return "PostgresOdbc";
    case End::SqliteOdbc:
      return "SqliteOdbc";
  }
  return "";
}

std::string RouteName(const ::testing::TestParamInfo<Route>& info) {
  return EndName(info.param.node) + "To" + EndName(info.param.central);
}

const char16_t* Columns(Server server) {
  switch (server) {
    case Server::Postgres:
      return u"id integer PRIMARY KEY, big bigint, amt numeric(30,10), ts timestamp(6), "
             u"tz timestamptz, s text, e varchar(20), bl bytea, i integer, d double precision";
    case Server::MariaDb:
      return u"id integer PRIMARY KEY, big bigint, amt decimal(30,10), ts datetime(6), "
             u"tz datetime(6), s longtext, e varchar(20), bl longblob, i integer, d double";
    case Server::Sqlite:
      break;
  }
  return u"id INTEGER PRIMARY KEY, big BIGINT, amt DECIMAL TEXT, ts TIMESTAMP, tz TIMESTAMP, "
         u"s TEXT, e VARCHAR(20), bl BLOB, i INTEGER, d DOUBLE";
}

std::u16string Hex(const std::string& bytes, Server server) {
  static const char* digits = "0123456789abcdef";
  std::u16string hex;
  for (unsigned char b : bytes) {
    hex += static_cast<char16_t>(digits[b >> 4]);
    hex += static_cast<char16_t>(digits[b & 15]);
  }
  if (server == Server::Postgres) return u"decode('" + hex + u"','hex')";
  return u"X'" + hex + u"'";
}

// A megabyte of text in every width UTF-8 and UTF-16 have, a surrogate pair among them.
std::u16string LongText() {
  std::u16string text;
  while (text.size() < (1u << 20)) text += u"aé東🚢𝄞 ";
  return text;
}

std::string LongBytes() {
  std::string bytes(1u << 20, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
  return bytes;
}

std::vector<std::u16string> Rows(Server server) {
  const bool pg = server == Server::Postgres;
  // The same instant at every server: PostgreSQL keeps the zone, the others its UTC time.
  const std::u16string tz = pg ? u"'2021-10-31 02:30:00.5+01'" : u"'2021-10-31 01:30:00.5'";
  return {
      u"1, -9223372036854775808, '-99999999999999999999.9999999999', '1000-01-01 "
      u"00:00:00.000001', " +
          tz + u", 'ß東🚢😀𝄞', '', " + Hex("", server) + u", -2147483648, -1e300",
      u"2, 9223372036854775807, '99999999999999999999.9999999999', '9999-12-31 23:59:59.999999', " +
          tz + u", '" + LongText() + u"', 'x', " + Hex(LongBytes(), server) +
          u", 2147483647, 1e300",
      u"3, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL",
      u"4, 0, '0.0000000001', '2024-02-29 12:00:00', NULL, '', NULL, " +
          Hex(std::string("\0\xff\0", 3), server) + u", 0, 0.1",
  };
}

constexpr char kFields[] =
    "field=id,int,4,key,:id,int,4,key,\n"
    "field=big,int64?,8,,:big,int64?,8,,\n"
    "field=amt,decimal?,38,,:amt,decimal?,38,,\n"
    "field=ts,timestamp?,8,,:ts,timestamp?,8,,\n"
    "field=tz,timestamp?,8,,:tz,timestamp?,8,,\n"
    "field=s,varchar?,2000000,,:s,varchar?,2000000,,\n"
    "field=e,varchar?,20,,:e,varchar?,20,,\n"
    "field=bl,blob?,2000000,,:bl,blob?,2000000,,\n"
    "field=i,int?,4,,:i,int?,4,,\n"
    "field=d,double?,8,,:d,double?,8,,\n";

// Every row of `select`, read exactly, one line each; a long value stands as its length and a
// hash, so that a difference is shown readably.
std::vector<std::string> Dump(Connection& c, const std::u16string& select) {
  c.SetExactValues(true);
  Recordset rs;
  rs.Open(select, c);
  std::vector<std::string> rows;
  while (!rs.IsEOF()) {
    std::string line;
    for (size_t i = 0; i < rs.Fields().Count(); ++i) {
      const Value v = rs.Fields().Item(i).Value();
      std::string text =
          v.IsNull() ? "<NULL>" : std::string(TypeName(v.type())) + ":" + ToUtf8(v.ToText());
      if (text.size() > 100) {
        text = std::string(TypeName(v.type())) + " of " + std::to_string(text.size()) + " bytes #" +
               std::to_string(std::hash<std::string>()(text));
      }
      line += (i ? "|" : "") + text;
    }
    rows.push_back(line);
    rs.MoveNext();
  }
  return rows;
}

class OdbcTransferTest : public ::testing::TestWithParam<Route> {
 protected:
  void SetUp() override {
    table_ = FromUtf8(testing::TestTableName("odbc"));
    node_connect_ = Connect(GetParam().node, "node.db", true);
    central_connect_ = Connect(GetParam().central, "central.db", false);
    if (node_connect_.empty() || central_connect_.empty()) GTEST_SKIP();
    native_connect_ = Native(GetParam().node, node_connect_);
    node_.Open(node_connect_);
    central_.Open(central_connect_);
  }

  void TearDown() override {
    for (Connection* c : {&node_, &central_}) {
      if (c->IsOpen()) c->Execute(u"DROP TABLE IF EXISTS " + table_);
    }
  }

  std::u16string Connect(End end, const char* file, bool node) {
    const std::string path = (dir_ / file).string();
    switch (end) {
      case End::Postgres:
        return FromUtf8(node ? testing::PostgresNodeConnectString()
                             : testing::PostgresConnectString());
      case End::MariaDbOdbc:
        return FromUtf8(testing::MariaDbConnectString());
      case End::PostgresOdbc:
        return FromUtf8(testing::PostgresOdbcConnectString());
      case End::Sqlite:
      case End::SqliteOdbc:
        break;
    }
    if (std::FILE* f = std::fopen(path.c_str(), "ab")) std::fclose(f);
    if (end == End::SqliteOdbc) return FromUtf8(testing::SqliteOdbcConnectString(path));
    return FromUtf8("Provider=SQLite;Data Source=" + path + ";");
  }

  // The node's database through its own engine where there is one; MariaDB has none but its
  // driver.
  std::u16string Native(End end, const std::u16string& connect) {
    if (end == End::PostgresOdbc) return FromUtf8(testing::PostgresConnectString());
    if (end == End::SqliteOdbc)
      return u"Provider=SQLite;Data Source=" + FromUtf8((dir_ / "node.db").string()) + u";";
    return connect;
  }

  void Create(Connection& c, End end) {
    c.Execute(u"DROP TABLE IF EXISTS " + table_);
    c.Execute(u"CREATE TABLE " + table_ + u" (" + Columns(ServerOf(end)) + u")");
  }

  std::string Schema() const {
    const std::string name = ToUtf8(table_);
    return "table=" + name + ",update_insert:" + name + ",update_insert\n" + kFields;
  }

  // Extracts at the node and imports at the centre: the node's error or the centre's, "" when
  // both went through.
  std::string Transfer(const std::u16string& nodeConnect, const std::string& schemaLines,
                       const ImportOrigin* origin = nullptr) {
    return e2e::TransferThroughLibraries(dir_.path(), "odbc", nodeConnect, central_connect_,
                                         schemaLines, ImportOptions{}, origin);
  }

  testing::TempDir dir_;
  std::u16string table_, node_connect_, central_connect_, native_connect_;
  Connection node_, central_;
};

TEST_P(OdbcTransferTest, EveryValueArrivesAsTheNodeHoldsIt) {
  // The node's rows are written natively where the engine has its own provider, so that the
  // driver is tested on reading them.
  Connection native;
  native.Open(native_connect_);
  Create(native, GetParam().node);
  Create(central_, GetParam().central);
  for (const std::u16string& row : Rows(ServerOf(GetParam().node))) {
    native.Execute(u"INSERT INTO " + table_ + u" VALUES (" + row + u")");
  }
  // From a named node, as Harborline imports: the centre keeps its ledger of imported files.
  ImportOrigin origin{table_, u"odbc-test", false};
  ASSERT_EQ(Transfer(node_connect_, Schema(), &origin), "");
  const std::u16string select =
      u"SELECT id,big,amt,ts,tz,s,e,bl,i,d FROM " + table_ + u" ORDER BY id";
  const std::vector<std::string> want = Dump(native, select);
  ASSERT_EQ(want.size(), 4u);
  EXPECT_EQ(Dump(central_, select), want);
  // The node's own driver reads what its engine reads (the SQLite driver reports a column
  // type it does not know, DECIMAL TEXT, as text).
  if (GetParam().node != End::SqliteOdbc) {
    EXPECT_EQ(Dump(node_, select), want);
  }
  // The same file again, asked for, updates every row to itself.
  origin.again = true;
  ASSERT_EQ(Transfer(node_connect_, Schema(), &origin), "");
  EXPECT_EQ(Dump(central_, select), want);
}

INSTANTIATE_TEST_SUITE_P(Routes, OdbcTransferTest,
                         ::testing::Values(Route{End::MariaDbOdbc, End::Sqlite},
                                           Route{End::MariaDbOdbc, End::Postgres},
                                           Route{End::PostgresOdbc, End::Sqlite},
                                           Route{End::SqliteOdbc, End::Postgres},
                                           Route{End::Sqlite, End::MariaDbOdbc},
                                           Route{End::Postgres, End::PostgresOdbc}),
                         RouteName);

// A node that cannot be read: the error names the provider and the driver and carries the
// driver's own text; the password is not in it, and the centre receives nothing.
class OdbcNodeErrorTest : public OdbcTransferTest {};

TEST_P(OdbcNodeErrorTest, AFailedNodeNamesTheDriverAndStoresNothing) {
  Create(central_, GetParam().central);
  Create(node_, GetParam().node);
  const std::string maria = ToUtf8(node_connect_);
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string s = maria;
    s.replace(s.find(from), from.size(), to);
    return FromUtf8(s);
  };
  const std::string port = testing::Env("QUAY_TEST_MARIADB_PORT");
  struct Case {
    const char* what;
    std::u16string connect;
    std::string schema;
    std::vector<std::string> expected;  // pieces of the error
  };
  const std::string missing =
      "table=quay_no_such_table,update_insert:quay_no_such_table,update_insert\n" +
      std::string(kFields);
  const Case cases[] = {
      {"a driver that is not installed",
       replaced("{MariaDB Unicode}", "{Quay No Such Driver}"),
       Schema(),
       {"ODBC (Quay No Such Driver): cannot connect: ", "Can't open lib 'Quay No Such Driver'"}},
      {"a wrong password",
       replaced("Pwd=quay-test-pw", "Pwd=quay-wrong-pw"),
       Schema(),
       {"ODBC (MariaDB Unicode): cannot connect: [28000] ", "Access denied for user 'quay'"}},
      {"a server that is down",
       replaced("Port=" + port, "Port=1"),
       Schema(),
       {"ODBC (MariaDB Unicode): cannot connect: ", "Can't connect to server on '127.0.0.1'"}},
      {"a table that does not exist",
       node_connect_,
       missing,
       {"ODBC (MariaDB Unicode): [42S02] ", "Table 'quay_test.quay_no_such_table' doesn't exist"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string error = Transfer(c.connect, c.schema);
    ASSERT_EQ(error.rfind("node: ", 0), 0u) << error;
    for (const std::string& piece : c.expected)
      EXPECT_NE(error.find(piece), std::string::npos) << error;
    EXPECT_EQ(error.find("quay-wrong-pw"), std::string::npos) << error;
    EXPECT_EQ(error.find("quay-test-pw"), std::string::npos) << error;
    EXPECT_EQ(Dump(central_, u"SELECT id FROM " + table_), std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(MariaDb, OdbcNodeErrorTest,
                         ::testing::Values(Route{End::MariaDbOdbc, End::Sqlite}), RouteName);

// A centre that cannot be reached or lacks the table: the import fails with the provider's and
// the driver's texts, the password is not in them, and nothing is stored.
class OdbcCentreErrorTest : public OdbcTransferTest {};

TEST_P(OdbcCentreErrorTest, AFailedCentreNamesTheDriverAndStoresNothing) {
  Connection native;
  native.Open(native_connect_);
  Create(native, GetParam().node);
  Create(central_, GetParam().central);
  native.Execute(u"INSERT INTO " + table_ + u" (id, s) VALUES (1, 'a')");
  const std::string maria = ToUtf8(central_connect_);
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string s = maria;
    s.replace(s.find(from), from.size(), to);
    return FromUtf8(s);
  };
  const std::string port = testing::Env("QUAY_TEST_MARIADB_PORT");
  const std::string name = ToUtf8(table_);
  struct Case {
    const char* what;
    std::u16string central;
    bool dropTable;
    std::vector<std::string> expected;  // pieces of the error
  };
  const Case cases[] = {
      {"a wrong password",
       replaced("Pwd=quay-test-pw", "Pwd=quay-wrong-pw"),
       false,
       {"ODBC (MariaDB Unicode): cannot connect: [28000] ", "Access denied for user 'quay'"}},
      {"a server that is down",
       replaced("Port=" + port, "Port=1"),
       false,
       {"ODBC (MariaDB Unicode): cannot connect: ", "Can't connect to server on '127.0.0.1'"}},
      // Last: the central table is dropped for it.
      {"a table that does not exist",
       central_connect_,
       true,
       {"ODBC (MariaDB Unicode): [42S02] ", "Table 'quay_test." + name + "' doesn't exist"}},
  };
  const std::u16string centre = central_connect_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    central_connect_ = c.central;
    if (c.dropTable) central_.Execute(u"DROP TABLE " + table_);
    const std::string error = Transfer(node_connect_, Schema());
    central_connect_ = centre;
    ASSERT_EQ(error.rfind("centre: ", 0), 0u) << error;
    for (const std::string& piece : c.expected) {
      EXPECT_NE(error.find(piece), std::string::npos) << error;
    }
    EXPECT_EQ(error.find("quay-wrong-pw"), std::string::npos) << error;
    EXPECT_EQ(error.find("quay-test-pw"), std::string::npos) << error;
    if (!c.dropTable) {
      EXPECT_EQ(Dump(central_, u"SELECT id FROM " + table_), std::vector<std::string>{});
    }
  }
}

INSTANTIATE_TEST_SUITE_P(MariaDb, OdbcCentreErrorTest,
                         ::testing::Values(Route{End::Sqlite, End::MariaDbOdbc}), RouteName);

}  // namespace
}  // namespace quay
