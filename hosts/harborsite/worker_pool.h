// WorkerPool: the HTTP server's task queue, a pool of threads that grows with load up to a
// limit and shrinks again when threads stay idle.
//
// A task (one connection) gets a new thread whenever no idle one can take it, until
// `max_threads` run; further tasks wait in order. A thread idle for a minute ends while more
// than `min_threads` remain. The server that owns the pool calls enqueue() from its accept
// thread and shutdown() once at its end, which runs the queued tasks and joins every thread.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace quay {

class WorkerPool : public httplib::TaskQueue {
 public:
  WorkerPool(size_t min_threads, size_t max_threads);
  ~WorkerPool() override;

  void enqueue(std::function<void()> fn) override;
  void shutdown() override;

  size_t threads() const;

 private:
  void Work();
  void ReapFinished();  // mutex_ held

  const size_t min_threads_, max_threads_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;  // guarded by mutex_
  std::list<std::thread> threads_;          // guarded by mutex_
  std::vector<std::thread::id> finished_;   // threads that ended on idleness, to join
  size_t busy_ = 0;
  bool shutdown_ = false;
};

}  // namespace quay
