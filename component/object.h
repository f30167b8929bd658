// The base of every object: reference counting and QueryInterface for a set of interfaces.
//
// A class derives from Object<I1, I2, ...>, implements the interfaces' methods and
// FindInterface, and is created with `new` and handed out through QueryInterface; its last
// Release deletes it. The count is atomic, so references may be taken and dropped on any
// thread. While an object lives it counts in its library's ModuleState, which keeps the
// library loaded (DllCanUnloadNow answers S_FALSE).
//
//   class Clock : public Object<IClock> {
//     void* FindInterface(const Guid& iid) override {
//       if (iid == IUnknown::kIid || iid == IClock::kIid) return static_cast<IClock*>(this);
//       return nullptr;
//     }
//   };
#pragma once

#include <atomic>
#include <cstdint>

#include "component/module_state.h"
#include "component/unknown.h"

namespace quay {

template <class... Interfaces>
class Object : public Interfaces... {
 public:
  Object() { ThisModule().ObjectCreated(); }
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  HRESULT QueryInterface(const Guid& iid, void** out) override {
    if (!out) return E_POINTER;
    *out = FindInterface(iid);
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  uint32_t Release() override {
    uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~Object() { ThisModule().ObjectDestroyed(); }
  // The interface `iid` of this object without a new reference, or null. IUnknown must give
  // the same pointer whichever interface is asked.
  virtual void* FindInterface(const Guid& iid) = 0;

 private:
  std::atomic<uint32_t> refs_{0};
};

// Creates an object of class T and asks it for `iid`: the usual way to hand a new object out.
// The object is destroyed at once when it has no such interface.
template <class T, class... Args>
HRESULT CreateAndQuery(const Guid& iid, void** out, Args&&... args) {
  if (!out) return E_POINTER;
  *out = nullptr;
  T* object = new T(std::forward<Args>(args)...);
  object->AddRef();
  HRESULT hr = object->QueryInterface(iid, out);
  object->Release();
  return hr;
}

}  // namespace quay
