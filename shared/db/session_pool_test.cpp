// The session pool on the PostgreSQL server of the test run (and a real SQLite file): a
// session that ended clean serves the next lease, one that did not is never handed out, and
// what a user changed in a session does not reach the next.
#include "shared/db/session_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shared/db/connection.h"
#include "shared/db/db_test_support.h"

namespace quay {
namespace {

using testing::TempDir;

std::string First(Connection& c, const std::string& sql) {
  std::unique_ptr<Cursor> rows = c.Select(sql);
  std::vector<Value> row;
  if (!rows->Next(row) || row.empty()) return "";
  std::vector<Value> rest;
  while (rows->Next(rest)) {
  }
  return row[0].type() == Value::Type::Text ? ToUtf8(row[0].AsText()) : "(not text)";
}

std::string Pid(Connection& c) { return First(c, "SELECT pg_backend_pid()::text"); }

class SessionPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string pg = testing::PostgresConnectString();
    if (pg.empty()) GTEST_SKIP() << "no PostgreSQL server";
    connect_ = FromUtf8(pg);
  }
  std::u16string connect_;
};

TEST_F(SessionPoolTest, ASessionThatEndedCleanServesTheNextLease) {
  SessionPool pool(connect_);
  std::string first;
  {
    SessionPool::Lease lease = pool.Take();
    first = Pid(*lease);
    lease->BeginTrans();
    lease->Execute("SELECT 1");
    lease->CommitTrans();
  }
  EXPECT_EQ(pool.Idle(), 1u);
  SessionPool::Lease again = pool.Take();
  EXPECT_EQ(Pid(*again), first);
  EXPECT_EQ(pool.Idle(), 0u);
}

// A session used again is as a new one would be: what its last user set, made or locked
// outside a transaction is gone, and a statement it prepared is prepared again.
TEST_F(SessionPoolTest, WhatAUserLeftInTheSessionIsGoneForTheNext) {
  SessionPool pool(connect_);
  std::string first;
  {
    SessionPool::Lease lease = pool.Take();
    first = Pid(*lease);
    lease->Execute("CREATE TEMP TABLE quay_pool_left (n integer)");
    lease->Execute("SET application_name = 'left behind'");
    lease->Execute("SELECT pg_advisory_lock(7105329641263)");
    lease->Execute("SELECT $1::int4 + 1", {Value::Int(1)});  // prepared by the backend
  }
  SessionPool::Lease next = pool.Take();
  ASSERT_EQ(Pid(*next), first);
  EXPECT_EQ(First(*next, "SELECT count(*)::text FROM pg_tables WHERE tablename = "
                         "'quay_pool_left'"),
            "0");
  EXPECT_EQ(First(*next, "SELECT current_setting('application_name')"), "quay");
  EXPECT_EQ(First(*next, "SELECT count(*)::text FROM pg_locks WHERE locktype = 'advisory' AND "
                         "pid = pg_backend_pid()"),
            "0");
  EXPECT_NO_THROW(next->Execute("SELECT $1::int4 + 1", {Value::Int(1)}));
}

// A user that says its statements leave nothing behind gets its session back as it left it,
// prepared statements and all.
TEST_F(SessionPoolTest, AKeptSessionIsHandedOutAsItWasLeft) {
  SessionPool pool(connect_);
  std::string first;
  {
    SessionPool::Lease lease = pool.Take(SessionPool::AfterUse::Keep);
    first = Pid(*lease);
    lease->Execute("SET application_name = 'kept'");
    lease->Execute("SELECT $1::int4 + 1", {Value::Int(1)});
  }
  SessionPool::Lease next = pool.Take(SessionPool::AfterUse::Keep);
  ASSERT_EQ(Pid(*next), first);
  EXPECT_EQ(First(*next, "SELECT current_setting('application_name')"), "kept");
  EXPECT_NO_THROW(next->Execute("SELECT $1::int4 + 1", {Value::Int(1)}));
}

// Each way a lease can end with its session not clean: the next lease gets another session,
// and nothing the first one began is seen by it.
TEST_F(SessionPoolTest, ASessionNotEndedCleanIsNeverHandedOut) {
  struct Case {
    const char* name;
    // Uses the lease's session and leaves it as the case says; `keep` holds what must
    // outlive the lease (the backend, as a record set still reading holds it).
    std::function<void(SessionPool::Lease&, std::shared_ptr<Backend>* keep)> leave;
  };
  const std::u16string connect = connect_;
  const std::vector<Case> cases = {
      {"a transaction still open",
       [](SessionPool::Lease& l, std::shared_ptr<Backend>*) {
         l->BeginTrans();
         l->Execute("CREATE TEMP TABLE quay_pool_left (n integer)");
       }},
      {"a record set still reading",
       [](SessionPool::Lease& l, std::shared_ptr<Backend>* keep) {
         *keep = l->SharedBackend();
       }},
      {"ended by the server",
       [connect](SessionPool::Lease& l, std::shared_ptr<Backend>*) {
         Connection other;
         other.Open(connect);
         const std::string pid = Pid(*l);
         other.Execute("SELECT pg_terminate_backend(" + pid + ")");
         while (First(other, "SELECT count(*)::text FROM pg_stat_activity WHERE pid = " + pid) !=
                "0") {
           std::this_thread::sleep_for(std::chrono::milliseconds(5));
         }
       }},
      {"discarded", [](SessionPool::Lease& l, std::shared_ptr<Backend>*) { l.Discard(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionPool pool(connect_);
    std::string first;
    std::shared_ptr<Backend> keep;
    {
      SessionPool::Lease lease = pool.Take();
      first = Pid(*lease);
      c.leave(lease, &keep);
    }
    keep.reset();
    SessionPool::Lease next = pool.Take();
    EXPECT_NE(Pid(*next), first);
    EXPECT_EQ(First(*next, "SELECT count(*)::text FROM pg_tables WHERE tablename = "
                           "'quay_pool_left'"),
              "0");
  }
}

TEST_F(SessionPoolTest, KeepsNoMoreThanItMayAndNoneOlderThanItMay) {
  SessionPool::Options options;
  options.max_idle = 2;
  SessionPool bounded(connect_, options);
  {
    std::vector<SessionPool::Lease> leases;
    for (int i = 0; i < 3; ++i) leases.push_back(bounded.Take());
  }
  EXPECT_EQ(bounded.Idle(), 2u);

  options.idle_for = std::chrono::seconds(0);
  SessionPool brief(connect_, options);
  std::string first;
  {
    SessionPool::Lease lease = brief.Take();
    first = Pid(*lease);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  SessionPool::Lease next = brief.Take();
  EXPECT_NE(Pid(*next), first);
  EXPECT_EQ(brief.Idle(), 0u);
}

// A user that read exact values (times in UTC) leaves the session to the next user as the
// server shows it.
TEST_F(SessionPoolTest, TheNextUserSeesTheServersOwnTimeZone) {
  Connection fresh;
  fresh.Open(connect_);
  const std::string own = First(fresh, "SELECT current_setting('TimeZone', false)");
  if (own == "UTC") GTEST_SKIP() << "the server's own zone is spelled as the exact reads'";

  SessionPool pool(connect_);
  {
    SessionPool::Lease lease = pool.Take();
    lease->SetExactValues(true);
    EXPECT_EQ(First(*lease, "SELECT current_setting('TimeZone', false)"), "UTC");
    lease->SetExactValues(false);
  }
  SessionPool::Lease next = pool.Take();
  EXPECT_EQ(First(*next, "SELECT current_setting('TimeZone', false)"), own);
}

TEST(SessionPoolSqliteTest, SqliteSessionsAreOpenedAfresh) {
  TempDir dir;
  const std::string file = (dir.path() / "p.db").string();
  std::ofstream(file).flush();  // an empty file is an empty database
  SessionPool pool(u"Provider=SQLite;Data Source=" + FromUtf8(file) + u";");
  {
    SessionPool::Lease lease = pool.Take();
    lease->Execute("CREATE TABLE t (n integer)");
  }
  EXPECT_EQ(pool.Idle(), 0u);
  SessionPool::Lease next = pool.Take();
  EXPECT_EQ(First(*next, "SELECT CAST(count(*) AS TEXT) FROM t"), "0");
}

}  // namespace
}  // namespace quay
