// IObjectSafety: how a control tells a browser-like host which of its uses are safe, and
// ObjectSafety, the rules a control with a fixed set of supported options applies.
//
// A host asks which options the control supports and has in force for one of its interfaces,
// and asks it to set some. The control answers only for interfaces it has; a request to set an
// option it does not support fails with E_FAIL and changes nothing. The options in force start
// empty. ObjectSafety is not thread-safe by itself; the control's threading model covers it.
#pragma once

#include <cstdint>

#include "component/unknown.h"

namespace quay {

constexpr uint32_t INTERFACESAFE_FOR_UNTRUSTED_CALLER = 0x1;  // safe for scripting
constexpr uint32_t INTERFACESAFE_FOR_UNTRUSTED_DATA = 0x2;    // safe for initialisation

class IObjectSafety : public IUnknown {
 public:
  static constexpr Guid kIid = MakeGuid("CB5BDC81-93C1-11CF-8F20-00805F2CD064");

  [[nodiscard]] virtual HRESULT GetInterfaceSafetyOptions(const Guid& iid, uint32_t* supported,
                                                          uint32_t* enabled) = 0;
  // Sets the options of `mask` to their bits in `enabled`; the others stay.
  [[nodiscard]] virtual HRESULT SetInterfaceSafetyOptions(const Guid& iid, uint32_t mask,
                                                          uint32_t enabled) = 0;

 protected:
  ~IObjectSafety() = default;
};

class ObjectSafety {
 public:
  explicit ObjectSafety(uint32_t supported) : supported_(supported) {}

  // `owner` is the control, asked whether it has the interface `iid` (E_NOINTERFACE if not).
  [[nodiscard]] HRESULT Get(IUnknown* owner, const Guid& iid, uint32_t* supported,
                            uint32_t* enabled) const;
  [[nodiscard]] HRESULT Set(IUnknown* owner, const Guid& iid, uint32_t mask, uint32_t enabled);

  uint32_t Enabled() const { return enabled_; }

 private:
  uint32_t supported_;
  uint32_t enabled_ = 0;
};

}  // namespace quay
