// The class factory: the object a library hands out for each of its classes, through which a
// host creates instances.
//
// ClassFactory is one static object per class inside its library; it is not reference
// counted and lives as long as the library. LockServer(true) keeps the library loaded
// (DllCanUnloadNow answers S_FALSE) until the matching LockServer(false). Any thread may call.
#pragma once

#include "component/unknown.h"

namespace quay {

class IClassFactory : public IUnknown {
 public:
  static constexpr Guid kIid = MakeGuid("00000001-0000-0000-C000-000000000046");

  // outer is the controlling object of an aggregate, or null; a class that cannot be
  // aggregated answers CLASS_E_NOAGGREGATION, and so does any class asked for another
  // interface than IUnknown together with an outer object.
  [[nodiscard]] virtual HRESULT CreateInstance(IUnknown* outer, const Guid& iid, void** out) = 0;
  [[nodiscard]] virtual HRESULT LockServer(bool lock) = 0;

 protected:
  ~IClassFactory() = default;
};

class ClassFactory final : public IClassFactory {
 public:
  // Creates one object and asks it for `iid` (CreateAndQuery, or CreateAggregatable when the
  // class may be aggregated). May throw; the factory turns exceptions into result codes.
  using CreateFunction = HRESULT (*)(IUnknown* outer, const Guid& iid, void** out);

  ClassFactory(const Guid& clsid, CreateFunction create) : clsid_(clsid), create_(create) {}

  [[nodiscard]] HRESULT QueryInterface(const Guid& iid, void** out) override;
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  [[nodiscard]] HRESULT CreateInstance(IUnknown* outer, const Guid& iid, void** out) override;
  [[nodiscard]] HRESULT LockServer(bool lock) override;

  // The body of DllGetClassObject for a library of this one class: the factory's interface
  // `iid` when `clsid` is its class, else CLASS_E_CLASSNOTAVAILABLE.
  [[nodiscard]] HRESULT GetClassObject(const Guid* clsid, const Guid* iid, void** out);

 private:
  Guid clsid_;
  CreateFunction create_;
};

}  // namespace quay
