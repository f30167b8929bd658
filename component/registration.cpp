/*
 * Turns a ClassRegistration into registry entries and takes them out again. RegisterServer and
 * UnregisterServer wrap WriteClassEntries or RemoveClassEntries in a lambda for UpdateRegistry,
 * which runs it on an in-memory Registry and then stores the result. Writing and removing build
 * their class, type library and interface paths with the same helpers, so a change to a path's
 * form reaches both. Error texts and exceptions end here, and the caller gets only an HRESULT.
 */
#include "component/registration.h"

#include <filesystem>

#include "component/registry_file.h"
#include "component/shared_library.h"
#include "shared/text.h"

namespace quay {

namespace {

std::u16string Join(std::u16string_view a, std::u16string_view b) {
  std::u16string path(a);
  path += u'\\';
  path += b;
  return path;
}

// Major 1 and minor 0 give "1.0". The text is also the last part of the type library's key path,
// so entries written under one version are not found under another.
std::u16string VersionText(const TypeLibDesc& lib) {
  return DecimalText(lib.major_version) + u"." + DecimalText(lib.minor_version);
}

}  // namespace

std::u16string ClassKeyPath(const Guid& clsid) { return u"CLSID\\" + GuidText16(clsid); }

std::u16string TypeLibKeyPath(const TypeLibDesc& lib) {
  return u"TypeLib\\" + GuidText16(lib.libid) + u"\\" + VersionText(lib);
}

std::u16string InterfaceKeyPath(const Guid& iid) { return u"Interface\\" + GuidText16(iid); }

void WriteClassEntries(Registry& registry, const ClassRegistration& reg,
                       std::u16string_view module_path) {
  const TypeLibDesc& lib = *reg.lib;
  const std::u16string clsid = GuidText16(lib.coclass->clsid);
  const std::u16string libid = GuidText16(lib.libid);
  const std::u16string_view class_help = lib.coclass->help;

  registry.SetValue(reg.prog_id, u"", class_help);
  registry.SetValue(Join(reg.prog_id, u"CLSID"), u"", clsid);
  registry.SetValue(reg.version_independent_prog_id, u"", class_help);
  registry.SetValue(Join(reg.version_independent_prog_id, u"CLSID"), u"", clsid);
  registry.SetValue(Join(reg.version_independent_prog_id, u"CurVer"), u"", reg.prog_id);

  const std::u16string key = ClassKeyPath(lib.coclass->clsid);
  // SetValue would only overwrite values. Deleting first also drops subkeys this registration does
  // not write, such as Control from an earlier one that had `control` set.
  registry.DeleteTree(key);
  registry.SetValue(key, u"", class_help);
  registry.SetValue(Join(key, u"ProgID"), u"", reg.prog_id);
  registry.SetValue(Join(key, u"VersionIndependentProgID"), u"",
                    reg.version_independent_prog_id);
  registry.CreateKey(Join(key, u"Programmable"));
  registry.SetValue(Join(key, u"InprocServer32"), u"", module_path);
  registry.SetValue(Join(key, u"InprocServer32"), u"ThreadingModel", reg.threading_model);
  registry.SetValue(Join(key, u"TypeLib"), u"", libid);
  if (reg.control) {
    registry.CreateKey(Join(key, u"Control"));
    registry.CreateKey(Join(key, u"Insertable"));
    // A module path of /lib/a.so and a bitmap number of 5 give "/lib/a.so, 5".
    registry.SetValue(Join(key, u"ToolboxBitmap32"), u"",
                      std::u16string(module_path) + u", " + DecimalText(reg.toolbox_bitmap));
    registry.SetValue(Join(key, u"MiscStatus"), u"", u"0");
    registry.SetValue(Join(key, u"MiscStatus\\1"), u"", reg.misc_status);
    registry.SetValue(Join(key, u"Version"), u"", VersionText(lib));
  }

  const std::u16string lib_key = TypeLibKeyPath(lib);
  registry.DeleteTree(lib_key);
  registry.SetValue(lib_key, u"", lib.help);
  registry.SetValue(Join(lib_key, u"FLAGS"), u"", u"0");
  // For /usr/lib/quay/a.so this is /usr/lib/quay.
  registry.SetValue(Join(lib_key, u"HELPDIR"), u"",
                    FromUtf8(std::filesystem::path(ToUtf8(module_path)).parent_path().string()));
  registry.SetValue(Join(lib_key, u"0\\linux"), u"", module_path);

  const std::u16string interface_key = InterfaceKeyPath(lib.interface->iid);
  registry.DeleteTree(interface_key);
  registry.SetValue(interface_key, u"", lib.interface->name);
  registry.SetValue(Join(interface_key, u"TypeLib"), u"", libid);
  registry.SetValue(Join(interface_key, u"TypeLib"), u"Version", VersionText(lib));
}

void RemoveClassEntries(Registry& registry, const ClassRegistration& reg) {
  const TypeLibDesc& lib = *reg.lib;
  registry.DeleteTree(reg.prog_id);
  registry.DeleteTree(reg.version_independent_prog_id);
  registry.DeleteTree(ClassKeyPath(lib.coclass->clsid));
  registry.DeleteTree(TypeLibKeyPath(lib));
  // Must follow the removal of the version key, which is a subkey of this one. If another version
  // of the library is still registered, the GUID key has a subkey left and stays.
  registry.DeleteKeyIfEmpty(u"TypeLib\\" + GuidText16(lib.libid));
  registry.DeleteTree(InterfaceKeyPath(lib.interface->iid));
}

HRESULT RegisterServer(const ClassRegistration& reg, const void* module_address) {
  try {
    // Without the library's path there is nothing to register, so this fails before the registry
    // file is touched.
    std::string path = ModulePathOf(module_address);
    if (path.empty()) return SELFREG_E_CLASS;
    std::u16string module_path = FromUtf8(path);
    std::string error;
    int rc = UpdateRegistry(
        DefaultRegistryPath(),
        [&](Registry& registry) { WriteClassEntries(registry, reg, module_path); }, &error);
    return rc == 0 ? S_OK : SELFREG_E_CLASS;
  } catch (...) {
    // An exception, such as a failed allocation while building paths, becomes a result code
    // instead of passing to the caller.
    return SELFREG_E_CLASS;
  }
}

HRESULT UnregisterServer(const ClassRegistration& reg) {
  try {
    std::string error;
    // Deleting a key that does not exist does nothing, so unregistering a class twice still gives
    // S_OK as long as the file can be read and written.
    int rc = UpdateRegistry(
        DefaultRegistryPath(), [&](Registry& registry) { RemoveClassEntries(registry, reg); },
        &error);
    return rc == 0 ? S_OK : SELFREG_E_CLASS;
  } catch (...) {
    return SELFREG_E_CLASS;
  }
}

}  // namespace quay
