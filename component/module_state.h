// What a component library counts to answer DllCanUnloadNow: its live objects and the locks
// its hosts hold on its class factories.
//
// Each shared library has its own ModuleState (the layer is linked statically into every
// library and its symbols stay private to it). Counts are atomic; any thread may call.
#pragma once

#include <atomic>

#include "component/hresult.h"

namespace quay {

class ModuleState {
 public:
  void ObjectCreated() { objects_.fetch_add(1, std::memory_order_relaxed); }
  void ObjectDestroyed() { objects_.fetch_sub(1, std::memory_order_acq_rel); }
  void Lock() { locks_.fetch_add(1, std::memory_order_relaxed); }
  void Unlock() { locks_.fetch_sub(1, std::memory_order_acq_rel); }
  long ObjectCount() const { return objects_.load(std::memory_order_acquire); }
  long LockCount() const { return locks_.load(std::memory_order_acquire); }

  // S_OK when no object and no lock remains, else S_FALSE.
  [[nodiscard]] HRESULT CanUnloadNow() const {
    return ObjectCount() == 0 && LockCount() == 0 ? S_OK : S_FALSE;
  }

 private:
  std::atomic<long> objects_{0};
  std::atomic<long> locks_{0};
};

// The state of the library (or program) this code is linked into.
ModuleState& ThisModule();

}  // namespace quay
