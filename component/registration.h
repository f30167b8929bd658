// The registry entries of a component class: what DllRegisterServer writes and
// DllUnregisterServer removes.
//
// For a class with ProgIDs P.1 (versioned) and P (version independent):
//   P.1 = class help text, P.1\CLSID = {class}
//   P   = class help text, P\CLSID = {class}, P\CurVer = P.1
//   CLSID\{class} = class help text, with ProgID = P.1, VersionIndependentProgID = P, an empty
//     Programmable, InprocServer32 = the library's full path (value ThreadingModel), TypeLib =
//     {library}; a control also gets empty Control and Insertable keys, ToolboxBitmap32 =
//     "PATH, N", MiscStatus = "0" with 1 = its status bits, and Version = "1.0".
// and the type library's registration:
//   TypeLib\{library}\1.0 = library help text, with FLAGS = "0", HELPDIR = the library's folder
//     and 0\linux = the library's full path; Interface\{interface} = interface name, with
//     TypeLib = {library} and its value Version = "1.0".
// Registering again first removes the class key, so one set of entries remains. Unregistering
// removes both ProgID keys, the class key with everything below it, the type library's version
// key (and its GUID key once empty) and the interface key; the roots CLSID, TypeLib and
// Interface stay. Plain functions over a Registry, plus the file-level calls used by the
// libraries' exports.
#pragma once

#include <string>
#include <string_view>

#include "component/hresult.h"
#include "component/registry.h"
#include "component/type_description.h"

namespace quay {

struct ClassRegistration {
  const TypeLibDesc* lib;  // class, interface, library GUID, version and help texts
  std::u16string_view prog_id;
  std::u16string_view version_independent_prog_id;
  std::u16string_view threading_model;
  // Control entries; only when `control` is set.
  bool control = false;
  std::u16string_view misc_status;
  int toolbox_bitmap = 0;
};

void WriteClassEntries(Registry& registry, const ClassRegistration& reg,
                       std::u16string_view module_path);
void RemoveClassEntries(Registry& registry, const ClassRegistration& reg);

// DllRegisterServer and DllUnregisterServer: the change applied to the registry file at
// DefaultRegistryPath(). `module_address` is any function of the calling library, whose path
// is registered. S_OK, or SELFREG_E_CLASS when the registry could not be read or written.
[[nodiscard]] HRESULT RegisterServer(const ClassRegistration& reg, const void* module_address);
[[nodiscard]] HRESULT UnregisterServer(const ClassRegistration& reg);

// "CLSID\{...}" and friends, for hosts and tests.
std::u16string ClassKeyPath(const Guid& clsid);
std::u16string TypeLibKeyPath(const TypeLibDesc& lib);
std::u16string InterfaceKeyPath(const Guid& iid);

}  // namespace quay
