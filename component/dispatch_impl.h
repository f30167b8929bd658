// DispatchImpl: IDispatch served from a compiled-in type description.
//
// A dual interface I (derived from IDispatch, with its methods as virtual functions) gets its
// late-bound half by deriving the object from DispatchImpl<I>: the object names its
// description in TypeLib() and runs one method of a checked call in CallMethod, usually by
// calling its own early-bound method with the call's values. Thread-safety is that of the
// object's CallMethod; this part keeps no state.
#pragma once

#include <new>

#include "component/dispatch.h"
#include "component/method_call.h"
#include "component/type_info.h"

namespace quay {

template <class Interface>
class DispatchImpl : public Interface {
 public:
  [[nodiscard]] HRESULT GetTypeInfoCount(uint32_t* count) override {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  [[nodiscard]] HRESULT GetTypeInfo(uint32_t index, uint32_t lcid, ITypeInfo** info) override {
    return TypeInfo::Create(TypeLib(), index, info);
  }
  [[nodiscard]] HRESULT GetIDsOfNames(const Guid& iid, const std::u16string* names, uint32_t count,
                                      uint32_t lcid, int32_t* ids) override {
    if (iid != kNullGuid) return DISP_E_UNKNOWNINTERFACE;
    return IdsOfNamesDescribed(*TypeLib().interface, names, count, ids);
  }
  [[nodiscard]] HRESULT Invoke(int32_t dispid, const Guid& iid, uint32_t lcid, uint16_t flags,
                               DispParams* params, Variant* result, uint32_t* arg_err) override {
    return InvokeDescribed(*TypeLib().interface, dispid, iid, flags, params, result, arg_err,
                           [this](MethodCall& call) { return CallMethod(call); });
  }

 protected:
  ~DispatchImpl() = default;
  virtual const TypeLibDesc& TypeLib() const = 0;
  // Runs call.method() with the call's in values and sets its out values.
  [[nodiscard]] virtual HRESULT CallMethod(MethodCall& call) = 0;
};

}  // namespace quay
