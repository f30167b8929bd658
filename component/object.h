// The base of every object: reference counting and QueryInterface for a set of interfaces.
//
// A class derives from Object<I1, I2, ...>, implements the interfaces' methods and
// FindInterface, and is created with `new` and handed out through QueryInterface; its last
// Release deletes it. The count is atomic, so references may be taken and dropped on any
// thread. While an object lives it counts in its library's ModuleState, which keeps the
// library loaded (DllCanUnloadNow answers S_FALSE). A class created with CreateAggregatable
// may also be part of an aggregate: another object (the outer one) hands out its interfaces
// as its own, and their QueryInterface, AddRef and Release act on the outer object.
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
#include <utility>

#include "component/module_state.h"
#include "component/unknown.h"

namespace quay {

template <class... Interfaces>
class Object : public Interfaces... {
 public:
  Object() : inner_(this) { ThisModule().ObjectCreated(); }
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  // Inside an aggregate these three belong to the controlling object.
  [[nodiscard]] HRESULT QueryInterface(const Guid& iid, void** out) override {
    return outer_ ? outer_->QueryInterface(iid, out) : InnerQueryInterface(iid, out);
  }
  uint32_t AddRef() override { return outer_ ? outer_->AddRef() : InnerAddRef(); }
  uint32_t Release() override { return outer_ ? outer_->Release() : InnerRelease(); }

  // Makes the new object a part of the aggregate that `outer` controls, and answers its own
  // (non-delegating) IUnknown with one reference, which the outer object keeps and releases
  // to destroy it. Called once, before the object is handed out.
  IUnknown* JoinAggregate(IUnknown* outer) {
    outer_ = outer;
    InnerAddRef();
    return &inner_;
  }

 protected:
  virtual ~Object() { ThisModule().ObjectDestroyed(); }
  // The interface `iid` of this object without a new reference, or null. IUnknown must give
  // the same pointer whichever interface is asked.
  virtual void* FindInterface(const Guid& iid) = 0;

 private:
  // The object's own IUnknown, which an aggregate's outer object holds.
  class Inner : public IUnknown {
   public:
    explicit Inner(Object* self) : self_(self) {}
    [[nodiscard]] HRESULT QueryInterface(const Guid& iid, void** out) override {
      return self_->InnerQueryInterface(iid, out);
    }
    uint32_t AddRef() override { return self_->InnerAddRef(); }
    uint32_t Release() override { return self_->InnerRelease(); }

   private:
    Object* self_;
  };

  [[nodiscard]] HRESULT InnerQueryInterface(const Guid& iid, void** out) {
    if (!out) return E_POINTER;
    if (outer_ && iid == IUnknown::kIid) {
      *out = &inner_;
      InnerAddRef();
      return S_OK;
    }
    *out = FindInterface(iid);
    if (!*out) return E_NOINTERFACE;
    AddRef();  // in an aggregate, the reference is the outer object's
    return S_OK;
  }
  uint32_t InnerAddRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  uint32_t InnerRelease() {
    uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

  std::atomic<uint32_t> refs_{0};
  IUnknown* outer_ = nullptr;  // not owned: the outer object owns this one
  Inner inner_;
};

// Creates an object of class T and asks it for `iid`: the usual way to hand a new object out.
// The object is destroyed at once when it has no such interface.
template <class T, class... Args>
[[nodiscard]] HRESULT CreateAndQuery(const Guid& iid, void** out, Args&&... args) {
  if (!out) return E_POINTER;
  *out = nullptr;
  T* object = new T(std::forward<Args>(args)...);
  object->AddRef();
  HRESULT hr = object->QueryInterface(iid, out);
  object->Release();
  return hr;
}

// As CreateAndQuery for a class that may be aggregated: with an outer object, the new object
// joins its aggregate and *out is the new object's own IUnknown, which is the only interface
// an outer object may ask for at creation (else CLASS_E_NOAGGREGATION).
template <class T, class... Args>
[[nodiscard]] HRESULT CreateAggregatable(IUnknown* outer, const Guid& iid, void** out,
                                         Args&&... args) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!outer) return CreateAndQuery<T>(iid, out, std::forward<Args>(args)...);
  if (iid != IUnknown::kIid) return CLASS_E_NOAGGREGATION;
  T* object = new T(std::forward<Args>(args)...);
  *out = object->JoinAggregate(outer);
  return S_OK;
}

}  // namespace quay
