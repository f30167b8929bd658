// The root interface of every object, and Ref, the owning pointer to one.
//
// Objects are reached only through interfaces: abstract classes whose first three methods are
// those of IUnknown. An object lives as long as someone holds a reference; AddRef and Release
// may be called from any thread. QueryInterface asks an object for another of its interfaces
// by interface id and answers E_NOINTERFACE when it has none by that id; asking any interface
// of an object for IUnknown gives the same pointer (the object's identity).
//
// Every interface names its id as a static member `kIid`, so that Ref<T>::QueryFrom and the
// object base find it. Interfaces cross shared-library boundaries, so they carry no data, and
// an object is destroyed only by its own last Release.
#pragma once

#include <cstdint>
#include <utility>

#include "component/guid.h"
#include "component/hresult.h"

namespace quay {

class IUnknown {
 public:
  static constexpr Guid kIid = MakeGuid("00000000-0000-0000-C000-000000000046");

  // On success *out holds a new reference to the interface `iid`; on failure *out is null.
  [[nodiscard]] virtual HRESULT QueryInterface(const Guid& iid, void** out) = 0;
  // Both answer the new count, for diagnostics only.
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;
};

// Holds one reference to an interface and releases it when destroyed or reset.
template <class T>
class Ref {
 public:
  Ref() = default;
  // Takes over a reference the caller already owns.
  static Ref Adopt(T* p) {
    Ref r;
    r.p_ = p;
    return r;
  }
  // Adds a reference of its own.
  static Ref Share(T* p) {
    if (p) p->AddRef();
    return Adopt(p);
  }
  Ref(const Ref& other) : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Ref() { Reset(); }

  void Reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // The out-parameter of a call that hands over a new reference; drops the current one first.
  void** PutVoid() {
    Reset();
    return reinterpret_cast<void**>(&p_);
  }
  T** Put() {
    Reset();
    return &p_;
  }
  T* Detach() { return std::exchange(p_, nullptr); }

  // Asks `source` for the interface T.
  template <class U>
  [[nodiscard]] HRESULT QueryFrom(U* source) {
    Reset();
    if (!source) return E_POINTER;
    return source->QueryInterface(T::kIid, PutVoid());
  }

 private:
  T* p_ = nullptr;
};

}  // namespace quay
