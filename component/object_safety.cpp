/*
 * Reports and changes a control's safety options after asking the control, through QueryInterface,
 * whether it has the interface; one set of options serves all its interfaces.
 */
#include "component/object_safety.h"

namespace quay {

namespace {

bool HasInterface(IUnknown* owner, const Guid& iid) {
  Ref<IUnknown> found;
  return Succeeded(owner->QueryInterface(iid, found.PutVoid()));
}

}  // namespace

HRESULT ObjectSafety::Get(IUnknown* owner, const Guid& iid, uint32_t* supported,
                          uint32_t* enabled) const {
  if (!supported || !enabled) return E_POINTER;
  if (!HasInterface(owner, iid)) {
    *supported = 0;
    *enabled = 0;
    return E_NOINTERFACE;
  }
  *supported = supported_;
  *enabled = enabled_;
  return S_OK;
}

HRESULT ObjectSafety::Set(IUnknown* owner, const Guid& iid, uint32_t mask, uint32_t enabled) {
  if (!HasInterface(owner, iid)) return E_NOINTERFACE;
  if (mask & ~supported_) return E_FAIL;
  // Bits outside mask stay: enabled_ 1, mask 2 and enabled 3 give (1 & ~2) | (3 & 2) = 3.
  enabled_ = (enabled_ & ~mask) | (enabled & mask);
  return S_OK;
}

}  // namespace quay
