// The host side: create an object of a registered class by its ProgID and call its methods
// by name. Every tool and host of the product reaches the components through these calls.
//
// CreateObject follows the registry (DefaultRegistryPath()): ProgID -> its CLSID value (a
// version-independent ProgID has one too) -> CLSID\{class}\InprocServer32, the library's path
// -> dlopen -> DllGetClassObject -> the class factory's CreateInstance. Loaded libraries stay
// in a process-wide cache until FreeUnusedLibraries finds that they answer S_OK to
// DllCanUnloadNow. The registry's ThreadingModel is not enforced: a host calls an "Apartment"
// object only from the thread that created it. All functions are thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "component/dispatch.h"
#include "component/registry.h"
#include "component/unknown.h"

namespace quay {

// The class a ProgID names; CO_E_CLASSSTRING when the registry does not know the ProgID.
[[nodiscard]] HRESULT ClassIdFromProgId(const Registry& registry, std::u16string_view prog_id,
                                        Guid* clsid);

// Creates an object of the class `prog_id` names and asks it for `iid`. On failure *out is
// null and *error (when given) says what went wrong: CO_E_CLASSSTRING (unknown ProgID),
// REGDB_E_CLASSNOTREG (no library registered for the class), REGDB_E_READREGDB (unreadable
// registry), CO_E_DLLNOTFOUND (library cannot be loaded), CO_E_ERRORINDLL (no
// DllGetClassObject), or the library's own code.
[[nodiscard]] HRESULT CreateObject(std::u16string_view prog_id, const Guid& iid, void** out,
                                   std::string* error = nullptr);

template <class T>
[[nodiscard]] HRESULT CreateObject(std::u16string_view prog_id, Ref<T>* out,
                                   std::string* error = nullptr) {
  return CreateObject(prog_id, T::kIid, out->PutVoid(), error);
}

// What to do when a class of `library` (its file name, as installed: libharborline.so,
// libferrylink.so) cannot be created: "register it with: quayctl register " + the path the
// library is installed at. Hosts print it after CreateObject's own text.
std::string RegisterHint(std::string_view library);

// Unloads the cached libraries that answer S_OK to DllCanUnloadNow.
void FreeUnusedLibraries();

// What a call by name gave back: the value of each out parameter (in parameter order, as
// Int32 or Text variants) and the retval, when the method has one.
struct CallResult {
  std::vector<Variant> outputs;
  std::optional<Variant> retval;
};

// Calls `method` (any case) of `object` with the values of its in parameters, in order; out
// parameters are supplied here. DISP_E_UNKNOWNNAME for an unknown method,
// DISP_E_BADPARAMCOUNT when the number of values differs from the in parameters,
// DISP_E_TYPEMISMATCH for a value of the wrong type; *error (when given) tells which.
[[nodiscard]] HRESULT CallByName(IDispatch* object, std::u16string_view method,
                                 const std::vector<Variant>& in_values, CallResult* result,
                                 std::string* error = nullptr);

// As CallByName, with every in value given as text and converted by the type description: a
// decimal 32-bit integer for an int parameter, the text itself for a text parameter.
[[nodiscard]] HRESULT CallByNameWithTexts(IDispatch* object, std::u16string_view method,
                                          const std::vector<std::u16string>& in_texts,
                                          CallResult* result, std::string* error = nullptr);

}  // namespace quay
