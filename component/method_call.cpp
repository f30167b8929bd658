/*
 * Carries a late-bound call from loose variants to typed slots and back. InvokeDescribed checks
 * the arguments while filling a MethodCall, runs the object's code on it, and copies the outputs
 * to the caller only on success. IdsOfNamesDescribed covers the step before, turning names into
 * the ids a call uses.
 */
#include "component/method_call.h"

#include <new>

#include "shared/text.h"

namespace quay {

// Every described parameter gets a slot, the retval included, so slot indexes equal positions in
// the description.
MethodCall::MethodCall(const MethodDesc& method) : method_(method), slots_(method.params.size()) {}

const std::u16string& MethodCall::Text(size_t index) const {
  // Static because the function returns a reference, which must outlive the call.
  static const std::u16string kEmpty;
  const Bstr& text = slots_[index].text;
  return text ? *text : kEmpty;
}

namespace {

// Reads an in value of the parameter's type from the argument; false on a type mismatch.
bool ReadIn(const ParamDesc& param, const Variant& arg, int32_t* int_value, Bstr* text) {
  if (param.type == ParamType::Int32) {
    if (arg.type == VarType::Int32) {
      *int_value = arg.int_value;
      return true;
    }
    // An in value may also arrive by reference; it is copied now, so the method works on its own
    // slot and not on the caller's variable.
    if (arg.type == VarType::Int32Ref && arg.int_ref) {
      *int_value = *arg.int_ref;
      return true;
    }
    return false;
  }
  if (arg.type == VarType::Text) {
    *text = arg.text;
    return true;
  }
  if (arg.type == VarType::TextRef && arg.text_ref) {
    *text = *arg.text_ref;
    return true;
  }
  return false;
}

// An out argument must point at a variable of the parameter's type.
bool IsOutTarget(const ParamDesc& param, const Variant& arg) {
  if (param.type == ParamType::Int32) return arg.type == VarType::Int32Ref && arg.int_ref;
  return arg.type == VarType::TextRef && arg.text_ref;
}

}  // namespace

HRESULT InvokeDescribed(const InterfaceDesc& desc, int32_t dispid, const Guid& iid,
                        uint16_t flags, DispParams* params, Variant* result, uint32_t* arg_err,
                        const std::function<HRESULT(MethodCall&)>& run) {
  if (iid != kNullGuid) return DISP_E_UNKNOWNINTERFACE;
  const MethodDesc* method = desc.FindById(dispid);
  if (!method || !(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  // Stands in for null params. It is shared between calls but never written, because its empty
  // list passes the count check only for methods without passed arguments.
  static DispParams kNoArgs;
  DispParams& call_params = params ? *params : kNoArgs;
  // This check must precede the loops below, which index the arguments without testing bounds.
  if (call_params.args.size() != method->PassedCount()) return DISP_E_BADPARAMCOUNT;

  try {
    MethodCall call(*method);
    // Arguments line up with the parameters that are passed (all but the retval).
    size_t arg = 0;
    // Two counters run here: i over the described parameters, arg over the passed ones. For an in,
    // a retval and an out parameter in that order, i goes 0, 1, 2 while the out argument has arg
    // 1.
    for (size_t i = 0; i < method->params.size(); ++i) {
      const ParamDesc& param = method->params[i];
      if (param.IsRetval()) continue;
      const Variant& value = call_params.args[arg];
      bool ok = param.IsIn() ? ReadIn(param, value, &call.slots_[i].int_value, &call.slots_[i].text)
                             : true;
      // A parameter that is both in and out has to pass both checks, so a plain value is refused
      // for it. Checking the target now lets the copy back dereference it freely.
      if (ok && param.IsOut()) ok = IsOutTarget(param, value);
      if (!ok) {
        if (arg_err) *arg_err = static_cast<uint32_t>(arg);
        return DISP_E_TYPEMISMATCH;
      }
      ++arg;
    }

    HRESULT hr = run(call);
    // On failure the caller's out variables and result keep their old contents.
    if (Failed(hr)) return hr;

    arg = 0;
    for (size_t i = 0; i < method->params.size(); ++i) {
      const ParamDesc& param = method->params[i];
      MethodCall::Slot& slot = call.slots_[i];
      if (param.IsRetval()) {
        if (result) {
          *result = param.type == ParamType::Int32 ? Variant::Int(slot.int_value)
                                                   : Variant::Text(std::move(slot.text));
        }
        continue;
      }
      if (param.IsOut()) {
        Variant& target = call_params.args[arg];
        if (param.type == ParamType::Int32) {
          *target.int_ref = slot.int_value;
        } else {
          *target.text_ref = std::move(slot.text);
        }
      }
      ++arg;
    }
    // Returns the method's own code, so a success such as S_FALSE reaches the caller.
    return hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return DISP_E_EXCEPTION;
  }
}

HRESULT IdsOfNamesDescribed(const InterfaceDesc& desc, const std::u16string* names,
                            uint32_t count, int32_t* ids) {
  if (count == 0) return S_OK;
  if (!names || !ids) return E_POINTER;
  const MethodDesc* method = desc.FindByName(names[0]);
  ids[0] = method ? method->dispid : DISPID_UNKNOWN;
  HRESULT hr = method ? S_OK : DISP_E_UNKNOWNNAME;
  // Parameter ids are positions in the description. One unknown name fails the whole call, yet the
  // ids that were found are still filled in.
  for (uint32_t n = 1; n < count; ++n) {
    ids[n] = DISPID_UNKNOWN;
    if (method) {
      for (size_t i = 0; i < method->params.size(); ++i) {
        if (EqualsIgnoreCase(method->params[i].name, names[n])) {
          ids[n] = static_cast<int32_t>(i);
          break;
        }
      }
    }
    if (ids[n] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

}  // namespace quay
