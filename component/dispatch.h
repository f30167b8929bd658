// Late binding: IDispatch, through which a host calls a method by name, and ITypeInfo, the
// type description an object hands out about its dispatch interface.
//
// A host asks GetIDsOfNames for the dispatch id of a method name (case does not matter), then
// calls Invoke with that id and the arguments in parameter order: in arguments by value, out
// arguments by reference (Variant::IntRef, Variant::TextRef). The retval parameter is not
// passed; its value comes back in *result. Invoke checks the count and the types against the
// type description and answers DISP_E_BADPARAMCOUNT or DISP_E_TYPEMISMATCH (with the index of
// the offending argument in *arg_err) without calling the method.
//
// Which threads may call depends on the class's threading model (the registry's
// ThreadingModel): "Free" objects accept calls from any thread at once, "Apartment" objects
// only from the thread that created them.
#pragma once

#include <cstdint>
#include <string>

#include "component/type_description.h"
#include "component/unknown.h"
#include "component/variant.h"

namespace quay {

class ITypeInfo : public IUnknown {
 public:
  static constexpr Guid kIid = MakeGuid("00020401-0000-0000-C000-000000000046");

  // The whole description of the interface, and of the library that holds it. The pointers
  // stay valid while this ITypeInfo is held.
  [[nodiscard]] virtual HRESULT GetTypeAttr(const InterfaceDesc** desc) = 0;
  [[nodiscard]] virtual HRESULT GetContainingTypeLib(const TypeLibDesc** lib) = 0;
  // Name and help text of a method by dispatch id, or of the interface for id -1.
  [[nodiscard]] virtual HRESULT GetDocumentation(int32_t memid, std::u16string* name,
                                                 std::u16string* help) = 0;
  // names[0] is a method name, names[1..] its parameter names, whose ids are their positions.
  [[nodiscard]] virtual HRESULT GetIDsOfNames(const std::u16string* names, uint32_t count,
                                              int32_t* ids) = 0;

 protected:
  ~ITypeInfo() = default;
};

class IDispatch : public IUnknown {
 public:
  static constexpr Guid kIid = MakeGuid("00020400-0000-0000-C000-000000000046");

  // Answers 1: the object has a type description.
  [[nodiscard]] virtual HRESULT GetTypeInfoCount(uint32_t* count) = 0;
  // index must be 0; lcid is the caller's locale and changes nothing here.
  [[nodiscard]] virtual HRESULT GetTypeInfo(uint32_t index, uint32_t lcid, ITypeInfo** info) = 0;
  // iid must be the null GUID. Unknown names get DISPID_UNKNOWN and DISP_E_UNKNOWNNAME.
  [[nodiscard]] virtual HRESULT GetIDsOfNames(const Guid& iid, const std::u16string* names,
                                              uint32_t count, uint32_t lcid, int32_t* ids) = 0;
  // result and arg_err may be null.
  [[nodiscard]] virtual HRESULT Invoke(int32_t dispid, const Guid& iid, uint32_t lcid,
                                       uint16_t flags, DispParams* params, Variant* result,
                                       uint32_t* arg_err) = 0;

 protected:
  ~IDispatch() = default;
};

}  // namespace quay
