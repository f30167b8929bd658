// The four functions every component library exports, by these names and with C linkage, and
// the pointer types a host looks them up as.
//
// DllGetClassObject hands out the class factory of a class the library implements;
// DllCanUnloadNow answers S_OK when no object and no factory lock remains (S_FALSE otherwise);
// DllRegisterServer writes the library's registry entries (with its own full path) and
// DllUnregisterServer removes them. Any thread may call; registration takes the registry's
// file lock.
//
// module_exports.cpp defines the four once; quay_add_component_library compiles it into every
// library, which in turn defines LibraryClassFactory and LibraryRegistration for its class.
#pragma once

#include "component/guid.h"
#include "component/hresult.h"

// Libraries are built with hidden visibility; these four are the exception.
#define QUAY_COMPONENT_EXPORT __attribute__((visibility("default")))

extern "C" {
QUAY_COMPONENT_EXPORT quay::HRESULT DllGetClassObject(const quay::Guid* clsid,
                                                      const quay::Guid* iid, void** out);
QUAY_COMPONENT_EXPORT quay::HRESULT DllCanUnloadNow();
QUAY_COMPONENT_EXPORT quay::HRESULT DllRegisterServer();
QUAY_COMPONENT_EXPORT quay::HRESULT DllUnregisterServer();
}

namespace quay {

class ClassFactory;
struct ClassRegistration;

// Defined by each component library: the factory of the one class it serves, and that class's
// registry entries. Both live as long as the library.
ClassFactory& LibraryClassFactory();
const ClassRegistration& LibraryRegistration();

using DllGetClassObjectFunction = HRESULT (*)(const Guid* clsid, const Guid* iid, void** out);
using DllCanUnloadNowFunction = HRESULT (*)();
using DllRegisterServerFunction = HRESULT (*)();
using DllUnregisterServerFunction = HRESULT (*)();

}  // namespace quay
