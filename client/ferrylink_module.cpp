// libferrylink.so: the entry points of the Ferrylink component library, serving the one
// control class FerrylinkCtrl ("Apartment" threading model).
#include "client/ferrylink_object.h"
#include "component/class_factory.h"
#include "component/module_exports.h"
#include "component/module_state.h"
#include "component/registration.h"

namespace quay {
namespace {

ClassFactory ferrylink_factory(kFerrylinkCtrlClsid, &FerrylinkObject::Create);

// MiscStatus 131473 = 0x20191: set client site first, activate when visible, inside-out,
// cannot link inside, recompose on resize. 101 is the toolbox bitmap's resource number.
const ClassRegistration kRegistration{&FerrylinkTypeLib(),
                                      u"Ferrylink.FerrylinkCtrl.1",
                                      u"Ferrylink.FerrylinkCtrl",
                                      u"Apartment",
                                      true,
                                      u"131473",
                                      101};

}  // namespace
}  // namespace quay

using quay::HRESULT;

extern "C" HRESULT DllCanUnloadNow() { return quay::ThisModule().CanUnloadNow(); }

extern "C" HRESULT DllGetClassObject(const quay::Guid* clsid, const quay::Guid* iid,
                                     void** out) {
  return quay::ferrylink_factory.GetClassObject(clsid, iid, out);
}

extern "C" HRESULT DllRegisterServer() {
  return quay::RegisterServer(quay::kRegistration, reinterpret_cast<void*>(&DllRegisterServer));
}

extern "C" HRESULT DllUnregisterServer() { return quay::UnregisterServer(quay::kRegistration); }
