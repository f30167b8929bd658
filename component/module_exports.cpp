// The four exports of a component library, compiled into each library (not into the static
// object layer, whose unreferenced members the linker would drop).
#include "component/module_exports.h"

#include "component/class_factory.h"
#include "component/module_state.h"
#include "component/registration.h"

using quay::HRESULT;

extern "C" HRESULT DllCanUnloadNow() { return quay::ThisModule().CanUnloadNow(); }

extern "C" HRESULT DllGetClassObject(const quay::Guid* clsid, const quay::Guid* iid, void** out) {
  return quay::LibraryClassFactory().GetClassObject(clsid, iid, out);
}

// The library finds its own full path from the address of a function inside it.
extern "C" HRESULT DllRegisterServer() {
  return quay::RegisterServer(quay::LibraryRegistration(),
                              reinterpret_cast<void*>(&DllRegisterServer));
}

extern "C" HRESULT DllUnregisterServer() {
  return quay::UnregisterServer(quay::LibraryRegistration());
}
