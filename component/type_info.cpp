/*
 * Serves type information from a TypeLibDesc held by reference: descriptions go out as pointers
 * into its tables, while names and help texts are copied. GetDocumentation and Create turn a
 * failed allocation into E_OUTOFMEMORY, so it does not leave them as an exception.
 */
#include "component/type_info.h"

#include <new>

#include "component/method_call.h"

namespace quay {

HRESULT TypeInfo::GetTypeAttr(const InterfaceDesc** desc) {
  if (!desc) return E_POINTER;
  *desc = lib_.interface;
  return S_OK;
}

HRESULT TypeInfo::GetContainingTypeLib(const TypeLibDesc** lib) {
  if (!lib) return E_POINTER;
  *lib = &lib_;
  return S_OK;
}

HRESULT TypeInfo::GetDocumentation(int32_t memid, std::u16string* name, std::u16string* help) {
  std::u16string_view found_name, found_help;
  // -1 asks about the interface itself; other values are looked up as dispatch ids.
  if (memid == -1) {
    found_name = lib_.interface->name;
    found_help = lib_.interface->help;
  } else {
    const MethodDesc* method = lib_.interface->FindById(memid);
    if (!method) return TYPE_E_ELEMENTNOTFOUND;
    found_name = method->name;
    found_help = method->help;
  }
  try {
    // Either output may be null when it is not wanted. If copying the help text fails, the name
    // has already been replaced.
    if (name) *name = found_name;
    if (help) *help = found_help;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT TypeInfo::GetIDsOfNames(const std::u16string* names, uint32_t count, int32_t* ids) {
  return IdsOfNamesDescribed(*lib_.interface, names, count, ids);
}

HRESULT TypeInfo::Create(const TypeLibDesc& lib, uint32_t index, ITypeInfo** info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  // The output is already null here, so a bad index leaves no stale pointer behind.
  if (index != 0) return DISP_E_BADINDEX;
  try {
    return CreateAndQuery<TypeInfo>(ITypeInfo::kIid, reinterpret_cast<void**>(info), lib);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

void* TypeInfo::FindInterface(const Guid& iid) {
  if (iid == IUnknown::kIid || iid == ITypeInfo::kIid) return static_cast<ITypeInfo*>(this);
  return nullptr;
}

}  // namespace quay
