#include "shared/db/connection_string.h"

#include <gtest/gtest.h>

#include "shared/text.h"

namespace quay {
namespace {

TEST(ConnectionStringTest, ReadsBackWithTheEditorsRules) {
  struct Case {
    const char16_t* text;
    ConnectionString want;
  };
  const Case cases[] = {
      {u"Provider=PostgreSQL;Data Source=127.0.0.1:5432;Initial Catalog=quay;User Id=u;Password=p;",
       {u"PostgreSQL", u"127.0.0.1:5432", u"quay", u"u", u"p"}},
      {u" Provider = SQLite ; Data Source = /tmp/a b.db ;", {u"SQLite", u"/tmp/a b.db", u"", u"", u""}},
      // An entry that is not name=value ends the reading.
      {u"Provider=SQLite;junk;Data Source=x.db;", {u"SQLite", u"", u"", u"", u""}},
      {u"Provider=SQLite;Password=a=b;Data Source=x.db;", {u"SQLite", u"", u"", u"", u""}},
      // Unknown names are skipped; names are exact.
      {u"Provider=SQLite;Timeout=5;data source=y.db;Data Source=x.db;", {u"SQLite", u"x.db", u"", u"", u""}},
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
  ConnectionString cs{u"SQLOLEDB", u"srv1", u"", u"u1", u""};
  EXPECT_EQ(cs.Build(), u"Provider=SQLOLEDB;Data Source=srv1;User Id=u1;Password=;");
  cs.initialCatalog = u"db";
  EXPECT_EQ(cs.Build(), u"Provider=SQLOLEDB;Data Source=srv1;Initial Catalog=db;User Id=u1;Password=;");
}

}  // namespace
}  // namespace quay
