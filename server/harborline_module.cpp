// libharborline.so: the Harborline component library, serving the one class Harborgate
// ("Free" threading model).
#include "component/class_factory.h"
#include "component/module_exports.h"
#include "component/registration.h"
#include "server/harborgate_object.h"

namespace quay {

// The factory is built on the first call, which C++ makes safe when threads race, and every later
// call returns that same object.
ClassFactory& LibraryClassFactory() {
  static ClassFactory factory(kHarborgateClsid, &HarborgateObject::Create);
  return factory;
}

const ClassRegistration& LibraryRegistration() {
  // The values are matched by position, so swapping the two adjacent names would still compile.
  // The type library is held by address and must outlive this static.
  static const ClassRegistration registration{&HarborlineTypeLib(),
                                              u"Harborline.Harborgate.1",
                                              u"Harborline.Harborgate",
                                              u"Free",
                                              false,
                                              {},
                                              0};
  return registration;
}

}  // namespace quay
