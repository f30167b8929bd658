// SQLite connections that want the write lock at once wait for each other (imports into one
// central SQLite database), for as long as QUAY_SQLITE_BUSY_SECONDS says.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "shared/db/connection.h"
#include "shared/db/db_error.h"
#include "shared/db/recordset.h"
#include "shared/db/sqlite_backend.h"
#include "shared/text.h"
#include "testing/test_env.h"

namespace quay {
namespace {

TEST(SqliteBusyTest, TheWaitIsMinutesUnlessTheSettingSaysOtherwise) {
  struct Case {
    const char* setting;  // nullptr: unset
    int ms;
  };
  for (const Case& c : {Case{nullptr, 600000}, Case{"2", 2000}, Case{"0", 0},
                        Case{"ten", 600000}, Case{"-5", 600000}, Case{"", 600000}}) {
    SCOPED_TRACE(c.setting ? c.setting : "unset");
    if (c.setting) {
      ::setenv("QUAY_SQLITE_BUSY_SECONDS", c.setting, 1);
    } else {
      ::unsetenv("QUAY_SQLITE_BUSY_SECONDS");
    }
    EXPECT_EQ(SqliteBusyTimeoutMs(), c.ms);
  }
  ::unsetenv("QUAY_SQLITE_BUSY_SECONDS");
}

TEST(SqliteBusyTest, ASecondWriterWaitsForTheFirstInsteadOfFailing) {
  quay::testing::TempDir dir;
  std::fclose(std::fopen((dir / "central.db").c_str(), "wb"));  // an empty database
  const std::u16string connect =
      u"Provider=SQLite;Data Source=" + FromUtf8((dir / "central.db").string()) + u";";
  Connection first;
  first.Open(connect);
  first.Execute(u"CREATE TABLE t (n integer)");
  first.BeginTrans();
  first.Execute(u"INSERT INTO t VALUES (1)");
  std::thread second([&] {
    Connection c;
    c.Open(connect);
    try {
      c.BeginTrans();  // waits here while the first holds the write lock
      c.Execute(u"INSERT INTO t VALUES (2)");
      c.CommitTrans();
    } catch (const DbError& e) {
      ADD_FAILURE() << ToUtf8(e.Report());
    }
  });
  // Longer than the wait of the old fixed timeout's first retries, well below the setting.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  first.CommitTrans();
  second.join();
  Connection check;
  check.Open(connect);
  Recordset rows;
  rows.Open(u"SELECT n FROM t", check, Recordset::adOpenStatic);
  EXPECT_EQ(rows.RecordCount(), 2);
}

}  // namespace
}  // namespace quay
