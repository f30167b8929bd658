// site.conf: what it may say and how a bad line is named; state = central needs PostgreSQL.
#include "server/site_config.h"

#include <gtest/gtest.h>

#include <sstream>

#include "server/server_file.h"
#include "shared/text.h"
#include "testing/test_env.h"

namespace quay {
namespace {

TEST(SiteConfigTest, ReadsTheStateAndNamesABadLine) {
  struct Case {
    const char* text;
    SiteConfig::State state;
    const char* error;  // empty: read
  };
  // The third case covers a comment line, a blank line, missing spaces around the sign, a trailing
  // comment and a CR before the line end. The fourth shows that the last of two state lines wins.
  const Case cases[] = {
      {"", SiteConfig::State::kLocal, ""},
      {"state = central\n", SiteConfig::State::kCentral, ""},
      {"# shared\n\n  state=central   # all hosts\r\n", SiteConfig::State::kCentral, ""},
      {"state = central\nstate = local\n", SiteConfig::State::kLocal, ""},
      {"state = everywhere\n", SiteConfig::State::kLocal,
       "site.conf:1: expected state = local|central"},
      {"state = central\nstore = central\n", SiteConfig::State::kCentral,
       "site.conf:2: expected state = local|central"},
      {"central\n", SiteConfig::State::kLocal, "site.conf:1: expected state = local|central"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SiteConfig config;
    std::istringstream in(c.text);
    const Status status = config.Parse(in, "site.conf");
    // Compared for good lines too: there the message must be empty.
    EXPECT_EQ(status.message(), c.error);
    // After an error the state is not compared, so the states listed with the failing cases are
    // only fillers.
    if (status.ok()) {
      EXPECT_EQ(config.state, c.state);
    }
  }
}

TEST(SiteConfigTest, AMissingFileIsOneHostAsBefore) {
  // The folder is new and empty, so Load meets no site.conf and must still succeed.
  quay::testing::TempDir dir;
  SiteConfig config;
  ASSERT_TRUE(config.Load(dir.path()).ok());
  EXPECT_EQ(config.state, SiteConfig::State::kLocal);
}

TEST(SiteConfigTest, SharedStateNeedsAPostgreSQLCentralDatabase) {
  quay::testing::TempDir dir;
  std::u16string connect;
  // Runs before the first write, while the folder has no server file yet.
  EXPECT_NE(SiteConfig::StateConnect(dir.path(), &connect).message().find(
                "the server file cannot be read"),
            std::string::npos);
  // Each call writes the same quaycfg.app again, so the steps below depend on their order. A
  // failing ASSERT leaves only this lambda, not the test.
  const auto write = [&](const std::u16string& central) {
    std::u16string error;
    ASSERT_EQ(WriteServerFile(FromUtf8((dir.path() / "quaycfg.app").string()), u"central",
                              {{u"connect", central}}, {}, error),
              0);
  };
  // The refusal rests on the provider named in the string; the test creates no such database.
  write(u"Provider=SQLite;Data Source=/srv/central.db;");
  EXPECT_EQ(SiteConfig::StateConnect(dir.path(), &connect).message(),
            "state = central needs a PostgreSQL central database; keep the state in one host "
            "(state = local) instead");
  write(u"Provider=PostgreSQL;Data Source=db:5432;Initial Catalog=quay;");
  const Status found = SiteConfig::StateConnect(dir.path(), &connect);
  ASSERT_TRUE(found.ok()) << found.message();
  // The string must come back exactly as it was written to the server file.
  EXPECT_EQ(connect, u"Provider=PostgreSQL;Data Source=db:5432;Initial Catalog=quay;");
}

}  // namespace
}  // namespace quay
