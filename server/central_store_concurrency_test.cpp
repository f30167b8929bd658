// One store of the shared state called from many threads at once, on the PostgreSQL server of
// the test run: its calls run side by side on sessions of their own, never more at once than
// it may hold, and a call that fails leaves the others and the next calls unharmed. Run under
// ThreadSanitizer in CI.
#include "server/central_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shared/db/connection.h"
#include "shared/db/db_error.h"
#include "shared/text.h"
#include "testing/test_env.h"

namespace quay {
namespace {

TEST(CentralStoreConcurrencyTest, CallsRunSideBySideUpToTheStoresSessions) {
  if (!testing::HaveEnv("QUAY_TEST_PG")) GTEST_SKIP() << "no PostgreSQL server";
  constexpr size_t kSessions = 3;
  CentralStore store(FromUtf8(testing::PostgresConnectString()), kSessions);
  std::atomic<int> running{0}, most{0}, failed{0};
  std::mutex pids_mutex;
  std::set<std::string> pids;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 6; ++i) {
        const Status status = store.Run([&](Connection& db) {
          const int now = ++running;
          int seen = most.load();
          while (now > seen && !most.compare_exchange_weak(seen, now)) {
          }
          std::unique_ptr<Cursor> rows =
              db.Select("SELECT pg_backend_pid()::text FROM pg_sleep(0.02)");
          std::vector<Value> row;
          if (rows->Next(row) && !row.empty()) {
            std::lock_guard<std::mutex> lock(pids_mutex);
            pids.insert(ToUtf8(row[0].AsText()));
          }
          rows.reset();
          --running;
          // Every third call of one thread fails half way through a transaction.
          if ((t + i) % 3 == 0) {
            db.BeginTrans();
            db.Execute("SELECT no_such_column FROM quay_cookies");
          }
        });
        if (!status.ok()) ++failed;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_GT(most.load(), 1) << "the calls took turns";
  EXPECT_LE(most.load(), static_cast<int>(kSessions));
  EXPECT_EQ(failed.load(), 16);
  // A failed call's session is dropped, not handed to the next call in its broken state.
  const Status after = store.Run([](Connection& db) {
    db.Execute("SELECT count(*) FROM quay_cookies");
  });
  EXPECT_TRUE(after.ok()) << after.message();
  EXPECT_GT(pids.size(), 1u);
}

}  // namespace
}  // namespace quay
