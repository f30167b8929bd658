/*
 * Hands out instances of one class: GetClassObject matches the class id and returns the factory,
 * whose CreateInstance runs the stored creation function, while LockServer acts on state shared by
 * the whole module.
 */
#include "component/class_factory.h"

#include <new>

#include "component/module_state.h"

namespace quay {

HRESULT ClassFactory::QueryInterface(const Guid& iid, void** out) {
  if (!out) return E_POINTER;
  // No AddRef is needed here, because this object's counts are constants and a Release frees
  // nothing.
  if (iid == IUnknown::kIid || iid == IClassFactory::kIid) {
    *out = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

HRESULT ClassFactory::CreateInstance(IUnknown* outer, const Guid& iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Exceptions must not cross the object boundary, so they end here as result codes.
  try {
    return create_(outer, iid, out);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT ClassFactory::LockServer(bool lock) {
  if (lock) {
    ThisModule().Lock();
  } else {
    ThisModule().Unlock();
  }
  return S_OK;
}

HRESULT ClassFactory::GetClassObject(const Guid* clsid, const Guid* iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!clsid || !iid) return E_POINTER;
  if (*clsid != clsid_) return CLASS_E_CLASSNOTAVAILABLE;
  return QueryInterface(*iid, out);
}

}  // namespace quay
