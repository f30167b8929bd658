#include "hosts/harborsite/http/worker_pool.h"

#include <algorithm>
#include <chrono>

namespace quay {
namespace {

constexpr auto kIdleEnd = std::chrono::seconds(60);

}  // namespace

WorkerPool::WorkerPool(size_t min_threads, size_t max_threads)
    : min_threads_(min_threads), max_threads_(std::max(max_threads, min_threads)) {}

WorkerPool::~WorkerPool() { shutdown(); }

void WorkerPool::enqueue(std::function<void()> fn) {
  MutexLock lock(mutex_);
  ReapFinished();
  if (shutdown_) return;
  jobs_.push_back(std::move(fn));
  const size_t running = threads_.size() - finished_.size();
  const size_t idle = running - busy_;
  if (idle < jobs_.size() && running < max_threads_) {
    threads_.emplace_back([this] { Work(); });
  }
  wake_.NotifyOne();
}

void WorkerPool::shutdown() {
  std::list<std::thread> threads;
  {
    MutexLock lock(mutex_);
    shutdown_ = true;
    threads.swap(threads_);
    finished_.clear();
  }
  wake_.NotifyAll();
  for (std::thread& thread : threads) thread.join();
}

size_t WorkerPool::threads() const {
  MutexLock lock(mutex_);
  return threads_.size() - finished_.size();
}

void WorkerPool::Work() {
  MutexLock lock(mutex_);
  for (;;) {
    const bool woken = wake_.WaitFor(
        mutex_, kIdleEnd, [this]() REQUIRES(mutex_) { return shutdown_ || !jobs_.empty(); });
    if (!woken) {
      if (threads_.size() - finished_.size() > min_threads_) {
        finished_.push_back(std::this_thread::get_id());
        return;
      }
      continue;
    }
    if (jobs_.empty()) return;  // shut down, and nothing left to run
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    ++busy_;
    lock.Unlock();
    job();
    job = nullptr;  // whatever the task held goes before the thread counts as idle
    lock.Lock();
    --busy_;
  }
}

void WorkerPool::ReapFinished() {
  // A thread in finished_ has let go of the lock for good and is returning: joining it here
  // waits only for its last instructions.
  for (const std::thread::id id : finished_) {
    const auto it = std::find_if(threads_.begin(), threads_.end(),
                                 [id](const std::thread& t) { return t.get_id() == id; });
    if (it != threads_.end()) {
      it->join();
      threads_.erase(it);
    }
  }
  finished_.clear();
}

}  // namespace quay
