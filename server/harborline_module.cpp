// libharborline.so: the entry points of the Harborline component library, serving the one
// class Harborgate ("Free" threading model).
#include "component/class_factory.h"
#include "component/module_exports.h"
#include "component/module_state.h"
#include "component/registration.h"
#include "server/harborgate_object.h"

namespace quay {
namespace {

ClassFactory harborgate_factory(kHarborgateClsid, &HarborgateObject::Create);

const ClassRegistration kRegistration{&HarborlineTypeLib(),   u"Harborline.Harborgate.1",
                                      u"Harborline.Harborgate", u"Free",
                                      false,                  {},
                                      0};

}  // namespace
}  // namespace quay

using quay::HRESULT;

extern "C" HRESULT DllCanUnloadNow() { return quay::ThisModule().CanUnloadNow(); }

extern "C" HRESULT DllGetClassObject(const quay::Guid* clsid, const quay::Guid* iid,
                                     void** out) {
  return quay::harborgate_factory.GetClassObject(clsid, iid, out);
}

extern "C" HRESULT DllRegisterServer() {
  return quay::RegisterServer(quay::kRegistration, reinterpret_cast<void*>(&DllRegisterServer));
}

extern "C" HRESULT DllUnregisterServer() { return quay::UnregisterServer(quay::kRegistration); }
