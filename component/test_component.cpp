/*
 * Implements the Calc component: constant tables describe its library, class, interface and
 * methods, and Calc carries out the calls. LibraryClassFactory supplies the factory that builds
 * objects through CreateCalc, and LibraryRegistration ties the tables to the ProgIDs. The dispatch
 * ids and parameter positions in the tables must agree with the switch and the argument indexes in
 * CallMethod.
 */
#include "component/test_component.h"

#include <stdexcept>

#include "component/class_factory.h"
#include "component/dispatch_impl.h"
#include "component/module_exports.h"
#include "component/object.h"
#include "component/registration.h"

namespace quay::test_component {
namespace {

// CallMethod addresses parameters by their position here, counted from 0 with the retval included:
// nA is 0, nB is 1 and p_nSum is 2.
constexpr ParamDesc kAddParams[] = {
    {u"nA", ParamType::Int32, kParamIn},
    {u"nB", ParamType::Int32, kParamIn},
    {u"p_nSum", ParamType::Int32, kParamOut | kParamRetval},
};
constexpr ParamDesc kMeasureParams[] = {
    {u"strText", ParamType::Text, kParamIn},
    {u"p_strUpper", ParamType::Text, kParamOut},
    {u"p_nLength", ParamType::Int32, kParamOut},
    {u"p_bNull", ParamType::Int32, kParamOut | kParamRetval},
};
constexpr ParamDesc kNullAndEmptyParams[] = {
    {u"p_strNull", ParamType::Text, kParamOut},
    {u"p_strEmpty", ParamType::Text, kParamOut},
};
constexpr MethodDesc kMethods[] = {
    {1, u"Add", u"method Add", kAddParams},
    {2, u"Measure", u"method Measure", kMeasureParams},
    {3, u"NullAndEmpty", u"method NullAndEmpty", kNullAndEmptyParams},
    {4, u"Throw", u"method Throw", {}},
};
constexpr InterfaceDesc kInterface{kIid, u"ICalc", u"ICalc Interface", kMethods};
constexpr ClassDesc kClass{kClsid, u"Calc", u"Calc Class"};
constexpr TypeLibDesc kTypeLib{kLibId,  u"QUAYTESTLib", u"QuayTest 1.0 Type Library", 1, 0,
                               &kClass, &kInterface};

class ICalc : public IDispatch {
 public:
  static constexpr Guid kIid = test_component::kIid;

 protected:
  ~ICalc() = default;
};

class Calc : public Object<DispatchImpl<ICalc>> {
 protected:
  void* FindInterface(const Guid& iid) override {
    if (iid == IUnknown::kIid || iid == IDispatch::kIid || iid == ICalc::kIid) {
      // The cast to ICalc* has to come before the conversion to void*, because the receiver treats
      // the result as an interface pointer. All three ids give the same pointer, which keeps the
      // object's identity.
      return static_cast<ICalc*>(this);
    }
    return nullptr;
  }
  const TypeLibDesc& TypeLib() const override { return kTypeLib; }
  HRESULT CallMethod(MethodCall& call) override {
    switch (call.method().dispid) {
      case 1:
        *call.OutInt(2) = call.Int(0) + call.Int(1);
        return S_OK;
      case 2: {
        std::u16string upper = call.Text(0);
        for (char16_t& c : upper) {
          // Only a to z are shifted, for example 97 (a) to 65 (A). Other units stay as they are,
          // so the length is unchanged; it counts UTF-16 units, so a character outside the basic
          // plane counts as two.
          if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
        }
        *call.OutText(1) = upper;
        *call.OutInt(2) = static_cast<int32_t>(upper.size());
        *call.OutInt(3) = call.NullableText(0) ? 0 : 1;
        return S_OK;
      }
      case 3:
        *call.OutText(0) = std::nullopt;
        *call.OutText(1) = std::u16string();
        return S_OK;
      case 4:
        // CallMethod does not catch this itself; the exception goes up to its caller.
        throw std::runtime_error("thrown inside the object");
    }
    return DISP_E_MEMBERNOTFOUND;
  }
};

HRESULT CreateCalc(IUnknown* outer, const Guid& iid, void** out) {
  // A non-null outer asks for aggregation, which is refused before any object is created.
  if (outer) return CLASS_E_NOAGGREGATION;
  return CreateAndQuery<Calc>(iid, out);
}

}  // namespace
}  // namespace quay::test_component

namespace quay {

ClassFactory& LibraryClassFactory() {
  // Built on the first call, once even when several threads arrive together; later calls get the
  // same factory.
  static ClassFactory factory(test_component::kClsid, test_component::CreateCalc);
  return factory;
}

const ClassRegistration& LibraryRegistration() {
  static const ClassRegistration registration{&test_component::kTypeLib,
                                              test_component::kProgId,
                                              test_component::kVersionIndependentProgId,
                                              u"Free",
                                              false,
                                              {},
                                              0};
  return registration;
}

}  // namespace quay
