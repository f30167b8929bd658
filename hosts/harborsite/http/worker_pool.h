// WorkerPool: the HTTP server's task queue, a pool of threads that grows with load up to a
// limit and shrinks again when threads stay idle.
//
// A task (one connection) gets a new thread whenever no idle one can take it, until
// `max_threads` run; further tasks wait in order. A thread idle for a minute ends while more
// than `min_threads` remain. The server that owns the pool calls enqueue() from its accept
// thread and shutdown() once at its end, which runs the queued tasks and joins every thread.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <thread>
#include <vector>

#include "shared/mutex.h"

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
  void ReapFinished() REQUIRES(mutex_);

  const size_t min_threads_, max_threads_;
  mutable Mutex mutex_;
  CondVar wake_;
  std::deque<std::function<void()>> jobs_ GUARDED_BY(mutex_);
  std::list<std::thread> threads_ GUARDED_BY(mutex_);
  std::vector<std::thread::id> finished_ GUARDED_BY(mutex_);  // ended on idleness, to join
  size_t busy_ GUARDED_BY(mutex_) = 0;
  bool shutdown_ GUARDED_BY(mutex_) = false;
};

}  // namespace quay
