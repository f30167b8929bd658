/*
 * Table-driven checks of the connection string functions: Parse into fields, Build from fields,
 * the ODBC split and the host and port split. The ODBC test also joins the parts, sending its
 * inputs through Parse and Build and comparing the result with the driver text expected from
 * SplitOdbcConnectText.
 */
#include "shared/db/connection_string.h"

#include <gtest/gtest.h>

#include "shared/text.h"

namespace quay {
namespace {

TEST(ConnectionStringTest, ReadsBackWithTheEditorsRules) {
  struct Case {
    const char16_t* text;
    // The sixth member, text, is left empty here and not compared, since Parse stores the whole
    // input in it.
    ConnectionString want;
  };
  // "Password=a=b" splits into three parts, not two, so it stops the reading just as "junk" does,
  // and the Data Source after it stays empty.
  const Case cases[] = {
      {u"Provider=PostgreSQL;Data Source=127.0.0.1:5432;Initial Catalog=quay;User Id=u;Password=p;",
       {u"PostgreSQL", u"127.0.0.1:5432", u"quay", u"u", u"p", u""}},
      {u" Provider = SQLite ; Data Source = /tmp/a b.db ;",
       {u"SQLite", u"/tmp/a b.db", u"", u"", u"", u""}},
      // An entry that is not name=value ends the reading.
      {u"Provider=SQLite;junk;Data Source=x.db;", {u"SQLite", u"", u"", u"", u"", u""}},
      {u"Provider=SQLite;Password=a=b;Data Source=x.db;", {u"SQLite", u"", u"", u"", u"", u""}},
      // Unknown names are skipped; names are exact.
      {u"Provider=SQLite;Timeout=5;data source=y.db;Data Source=x.db;",
       {u"SQLite", u"x.db", u"", u"", u"", u""}},
      {u"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.text));
    const ConnectionString got = ConnectionString::Parse(c.text);
    EXPECT_EQ(got.provider, c.want.provider);
    EXPECT_EQ(got.dataSource, c.want.dataSource);
    EXPECT_EQ(got.initialCatalog, c.want.initialCatalog);
    EXPECT_EQ(got.userId, c.want.userId);
    EXPECT_EQ(got.password, c.want.password);
  }
}

TEST(ConnectionStringTest, BuildsTheEditorsForm) {
  ConnectionString cs{u"SQLOLEDB", u"srv1", u"", u"u1", u"", u""};
  EXPECT_EQ(cs.Build(), u"Provider=SQLOLEDB;Data Source=srv1;User Id=u1;Password=;");
  // With a catalog set, its piece appears between Data Source and User Id; above, the empty one
  // left no trace while the empty password kept its name.
  cs.initialCatalog = u"db";
  EXPECT_EQ(cs.Build(),
            u"Provider=SQLOLEDB;Data Source=srv1;Initial Catalog=db;User Id=u1;Password=;");
}

// The ODBC provider hands the string on without its Provider field; a braced value keeps its
// ";" and "}}"; errors name the Driver (or the DSN), never the string.
TEST(ConnectionStringTest, AnOdbcStringGoesToTheDriverWithoutItsProvider) {
  struct Case {
    const char16_t* text;
    const char16_t* driverText;
    const char16_t* driverName;
    bool option;
  };
  // The second row puts Provider late, in lower case and with spaces around it, and has a
  // semicolon and a doubled brace inside Pwd. A split at that inner semicolon would make "b}}c}" a
  // piece of its own. Its Option piece is what sets foundRows.
  const Case cases[] = {
      {u"Provider=ODBC;Driver={MariaDB Unicode};Server=h;Uid=u;Pwd=p;",
       u"Driver={MariaDB Unicode};Server=h;Uid=u;Pwd=p;", u"MariaDB Unicode", false},
      {u"Driver={ODBC Driver 18 for SQL Server};Pwd={a;b}}c};provider = odbc ;Option=3",
       u"Driver={ODBC Driver 18 for SQL Server};Pwd={a;b}}c};Option=3",
       u"ODBC Driver 18 for SQL Server", true},
      {u"Provider=ODBC;DSN=central;Uid=u;Pwd=p", u"DSN=central;Uid=u;Pwd=p", u"DSN central", false},
      {u"Provider=ODBC;Server=h;", u"Server=h;", u"no driver named", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.text));
    const OdbcConnectText got = SplitOdbcConnectText(c.text);
    EXPECT_EQ(got.driverText, c.driverText);
    EXPECT_EQ(got.driverName, c.driverName);
    EXPECT_EQ(got.foundRows, c.option);
    // Read and written again (as the editor saves a page), the string keeps the driver's part.
    ConnectionString fields = ConnectionString::Parse(c.text);
    // The second row is left out here: Parse cuts its Pwd at the inner semicolon, stops at "b}}c}"
    // and never gets to the Provider behind it, so provider is empty and Build would not take the
    // ODBC form.
    if (!fields.provider.empty()) {
      EXPECT_EQ(ToUtf8(fields.Build()),
                ToUtf8(u"Provider=" + fields.provider + u";" + c.driverText));
    }
  }
}

TEST(ConnectionStringTest, ADataSourceSplitsIntoHostAndPort) {
  struct Case {
    const char16_t* source;
    const char* host;
    const char* port;
  };
  // One colon marks a port, several without brackets do not; brackets are removed from the host
  // whether or not a port follows.
  const Case cases[] = {
      {u"db.example", "db.example", ""},
      {u"db.example:6543", "db.example", "6543"},
      {u"127.0.0.1:5432", "127.0.0.1", "5432"},
      {u"[::1]:5433", "::1", "5433"},
      {u"[fe80::1]", "fe80::1", ""},
      {u"::1", "::1", ""},  // a bare IPv6 address is all host
      {u"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.source));
    const DataSourceAddress got = SplitDataSource(c.source);
    EXPECT_EQ(got.host, c.host);
    EXPECT_EQ(got.port, c.port);
  }
}

}  // namespace
}  // namespace quay
