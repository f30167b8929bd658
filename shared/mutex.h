// Mutex, MutexLock and CondVar: std::mutex, std::lock_guard and std::condition_variable with
// Clang's thread-safety annotations, so that GUARDED_BY members are checked at compile time.
//
// A Mutex belongs to the object whose members it guards (or to that object's owner, which
// hands it over by reference and outlives it). MutexLock holds it for a scope and may let go
// of it and take it again inside that scope. CondVar waits on one Mutex that the waiter holds.
// Any thread may call any member.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "shared/thread_annotations.h"

namespace quay {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }
  // Tells the analysis that the caller holds the lock where it cannot see it.
  void AssertHeld() const ASSERT_CAPABILITY(this) {}

 private:
  friend class CondVar;
  std::mutex mutex_;
};

class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~MutexLock() RELEASE() {
    if (held_) mutex_.Unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Lets go of the lock for a while (a task runs without it) and takes it back.
  void Unlock() RELEASE() {
    mutex_.Unlock();
    held_ = false;
  }
  void Lock() ACQUIRE() {
    mutex_.Lock();
    held_ = true;
  }

 private:
  Mutex& mutex_;
  bool held_ = true;
};

class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  // Lets go of `mutex` while waiting until `done()` holds or `timeout` passes; `mutex` is held
  // again on return, and `done` runs with it held. Returns done()'s last answer.
  template <class Rep, class Period, class Predicate>
  bool WaitFor(Mutex& mutex, const std::chrono::duration<Rep, Period>& timeout, Predicate done)
      REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex.mutex_, std::adopt_lock);
    const bool result = condition_.wait_for(lock, timeout, std::move(done));
    lock.release();  // the caller's MutexLock still owns it
    return result;
  }

  // Lets go of `mutex` while waiting until `done()` holds; `mutex` is held again on return.
  template <class Predicate>
  void Wait(Mutex& mutex, Predicate done) REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex.mutex_, std::adopt_lock);
    condition_.wait(lock, std::move(done));
    lock.release();  // the caller's MutexLock still owns it
  }

  void NotifyOne() { condition_.notify_one(); }
  void NotifyAll() { condition_.notify_all(); }

 private:
  std::condition_variable condition_;
};

}  // namespace quay
