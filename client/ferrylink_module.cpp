// libferrylink.so: the Ferrylink component library, serving the one control class
// FerrylinkCtrl ("Apartment" threading model).
#include "client/ferrylink_object.h"
#include "component/class_factory.h"
#include "component/module_exports.h"
#include "component/registration.h"

namespace quay {

ClassFactory& LibraryClassFactory() {
  static ClassFactory factory(kFerrylinkCtrlClsid, &FerrylinkObject::Create);
  return factory;
}

const ClassRegistration& LibraryRegistration() {
  // MiscStatus 131473 = 0x20191: set client site first, activate when visible, inside-out,
  // cannot link inside, recompose on resize. 101 is the toolbox bitmap's resource number.
  static const ClassRegistration registration{&FerrylinkTypeLib(),
                                              u"Ferrylink.FerrylinkCtrl.1",
                                              u"Ferrylink.FerrylinkCtrl",
                                              u"Apartment",
                                              true,
                                              u"131473",
                                              101};
  return registration;
}

}  // namespace quay
