// The HTTP server's worker pool: every task runs, the pool grows only as far as tasks wait for
// a thread and never past its limit, and shutdown runs what was queued.
#include "hosts/harborsite/http/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace quay {
namespace {

TEST(WorkerPoolTest, BlockedTasksGetThreadsOfTheirOwnUpToTheLimit) {
  struct Case {
    size_t max_threads;
    int blocked;  // tasks that wait until released, like idle connections
  } cases[] = {{16, 8}, {16, 16}, {4, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max_threads);
    WorkerPool pool(2, c.max_threads);
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    int started = 0;
    std::atomic<int> done{0};
    for (int i = 0; i < c.blocked; ++i) {
      pool.enqueue([&] {
        std::unique_lock<std::mutex> lock(mutex);
        ++started;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
        ++done;
      });
    }
    const int running = std::min<int>(c.blocked, static_cast<int>(c.max_threads));
    {
      std::unique_lock<std::mutex> lock(mutex);
      ASSERT_TRUE(
          changed.wait_for(lock, std::chrono::seconds(20), [&] { return started == running; }))
          << started << " of " << running << " started";
    }
    EXPECT_LE(pool.threads(), c.max_threads);
    // A task enqueued now finds a thread while the others are blocked, unless at the limit.
    std::atomic<bool> quick{false};
    pool.enqueue([&] { quick = true; });
    if (c.blocked < static_cast<int>(c.max_threads)) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!quick && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      EXPECT_TRUE(quick);
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      released = true;
    }
    changed.notify_all();
    pool.shutdown();
    EXPECT_EQ(done, c.blocked);
    EXPECT_TRUE(quick);
  }
}

TEST(WorkerPoolTest, ManyProducersLoseNoTask) {
  WorkerPool pool(2, 8);
  std::atomic<int> ran{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([&] {
      for (int i = 0; i < 500; ++i) pool.enqueue([&] { ++ran; });
    });
  }
  for (std::thread& t : producers) t.join();
  pool.shutdown();
  EXPECT_EQ(ran, 2000);
}

}  // namespace
}  // namespace quay
