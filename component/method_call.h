// The arguments of one late-bound call, checked against the method's description and laid
// out in its parameter order for the object's own code.
//
// InvokeDescribed fills a MethodCall from DispParams, lets the object run the method, then
// copies each out value back to the caller's variable and the retval into the result. The
// object reads in values with Int/Text and writes out values through OutInt/OutText; out
// values start as 0 and null. One MethodCall serves one call on one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "component/guid.h"
#include "component/hresult.h"
#include "component/type_description.h"
#include "component/variant.h"

namespace quay {

class MethodCall {
 public:
  explicit MethodCall(const MethodDesc& method);

  const MethodDesc& method() const { return method_; }
  int32_t Int(size_t index) const { return slots_[index].int_value; }
  // A null text reads as the empty text.
  const std::u16string& Text(size_t index) const;
  const Bstr& NullableText(size_t index) const { return slots_[index].text; }
  int32_t* OutInt(size_t index) { return &slots_[index].int_value; }
  Bstr* OutText(size_t index) { return &slots_[index].text; }

 private:
  friend HRESULT InvokeDescribed(const InterfaceDesc&, int32_t, const Guid&, uint16_t,
                                 DispParams*, Variant*, uint32_t*,
                                 const std::function<HRESULT(MethodCall&)>&);
  struct Slot {
    int32_t int_value = 0;
    Bstr text;
  };
  const MethodDesc& method_;
  std::vector<Slot> slots_;
};

// Invoke by the description: finds the method by dispatch id, checks flags, count and types,
// runs `run` and hands the outputs back. Any exception of `run` becomes DISP_E_EXCEPTION
// (E_OUTOFMEMORY for an allocation failure), so none crosses the object boundary.
[[nodiscard]] HRESULT InvokeDescribed(const InterfaceDesc& desc, int32_t dispid, const Guid& iid,
                                      uint16_t flags, DispParams* params, Variant* result,
                                      uint32_t* arg_err,
                                      const std::function<HRESULT(MethodCall&)>& run);

// GetIDsOfNames by the description: the method id of names[0], the positions of the
// parameter names after it; DISPID_UNKNOWN and DISP_E_UNKNOWNNAME for names not found.
[[nodiscard]] HRESULT IdsOfNamesDescribed(const InterfaceDesc& desc, const std::u16string* names,
                                          uint32_t count, int32_t* ids);

}  // namespace quay
