/*
 * Wraps one FerrylinkCtrl as a COM-style object that scripts and containers can use. Constant
 * tables describe its two methods, its interface and its type library; a call by number arrives in
 * CallMethod, which passes the arguments to the typed methods, and these turn exceptions into
 * HRESULTs. Apart from the transfer, the object draws a caption and stores its extent in a 12-byte
 * stream. InitNew, Load and Save share cx_, cy_ and dirty_ for that.
 */
#include "client/ferrylink_object.h"

#include <new>

namespace quay {

namespace {

// The order here is the argument order that CallMethod reads by index, 0 to 3.
constexpr ParamDesc kToTransferDataParams[] = {
    {u"strFTP", ParamType::Text, kParamIn},
    {u"strConnect", ParamType::Text, kParamIn},
    {u"strSchemaPathFile", ParamType::Text, kParamIn},
    {u"strDataPathFile", ParamType::Text, kParamIn},
};
// Marked as the return value, so a script receives the text as the result of the call.
constexpr ParamDesc kGetErrorReportParams[] = {
    {u"strError", ParamType::Text, kParamOut | kParamRetval},
};
// The numbers 1 and 2 are the dispids that CallMethod switches on; change both places together.
constexpr MethodDesc kMethods[] = {
    {1, u"ToTransferData", u"method ToTransferData", kToTransferDataParams},
    {2, u"GetErrorReport", u"method GetErrorReport", kGetErrorReportParams},
};
constexpr InterfaceDesc kInterface{IFerrylinkCtrl::kIid, u"IFerrylinkCtrl",
                                   u"IFerrylinkCtrl Interface", kMethods};
constexpr ClassDesc kClass{kFerrylinkCtrlClsid, u"FerrylinkCtrl", u"FerrylinkCtrl Class"};
constexpr TypeLibDesc kTypeLib{kFerrylinkLibId, u"FERRYLINKLib", u"Ferrylink 1.0 Type Library",
                               1, 0, &kClass, &kInterface};

// A null text counts as empty, so callers may leave an argument out without a null being
// dereferenced.
std::u16string TextOf(const Bstr& text) { return text ? *text : std::u16string(); }

// Lowest byte first whatever the host's byte order: 0x01020304 is stored as 04 03 02 01.
void PutWord(unsigned char* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Each byte is widened before the shift; as a plain int, a top byte of 0x80 or more would overflow
// when shifted by 24.
uint32_t GetWord(const unsigned char* in) {
  return uint32_t{in[0]} | (uint32_t{in[1]} << 8) | (uint32_t{in[2]} << 16) |
         (uint32_t{in[3]} << 24);
}

}  // namespace

const TypeLibDesc& FerrylinkTypeLib() { return kTypeLib; }

HRESULT FerrylinkObject::Create(IUnknown* outer, const Guid& iid, void** out) {
  if (outer) return CLASS_E_NOAGGREGATION;
  return CreateAndQuery<FerrylinkObject>(iid, out);
}

// The result is an untyped pointer, so nothing adjusts it later: each branch must cast to the
// exact base whose interface was asked for. IUnknown gets Identity() because COM compares that
// pointer to tell whether two interfaces belong to one object. nullptr means the interface is not
// offered.
void* FerrylinkObject::FindInterface(const Guid& iid) {
  if (iid == IUnknown::kIid) return Identity();
  if (iid == IFerrylinkCtrl::kIid || iid == IDispatch::kIid) {
    return static_cast<IFerrylinkCtrl*>(this);
  }
  if (iid == IViewObject::kIid) return static_cast<IViewObject*>(this);
  if (iid == IPersistStreamInit::kIid) return static_cast<IPersistStreamInit*>(this);
  if (iid == IPersist::kIid) return static_cast<IPersist*>(static_cast<IPersistStreamInit*>(this));
  if (iid == IObjectSafety::kIid) return static_cast<IObjectSafety*>(this);
  return nullptr;
}

HRESULT FerrylinkObject::ToTransferData(const Bstr& strFTP, const Bstr& strConnect,
                                        const Bstr& strSchemaPathFile,
                                        const Bstr& strDataPathFile) {
  // S_OK says only that the call ran. A transfer that failed also returns it, and the caller
  // learns of the failure from GetErrorReport.
  try {
    ctrl_.ToTransferData(TextOf(strFTP), TextOf(strConnect), TextOf(strSchemaPathFile),
                         TextOf(strDataPathFile));
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT FerrylinkObject::GetErrorReport(Bstr* strError) {
  if (!strError) return E_POINTER;
  try {
    *strError = ctrl_.GetErrorReport();
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT FerrylinkObject::CallMethod(MethodCall& call) {
  switch (call.method().dispid) {
    case 1:
      return ToTransferData(call.NullableText(0), call.NullableText(1), call.NullableText(2),
                            call.NullableText(3));
    case 2:
      return GetErrorReport(call.OutText(0));
  }
  return DISP_E_MEMBERNOTFOUND;
}

HRESULT FerrylinkObject::Draw(DrawTarget* target, const Rect& bounds) {
  if (!target) return E_POINTER;
  target->DrawRectangle(bounds);
  // Halves of the sums, as the original computes the centre.
  const int32_t x = static_cast<int32_t>((int64_t{bounds.left} + bounds.right) / 2);
  // The sum is taken in 64 bits because two large coordinates could overflow 32. Division drops
  // the fraction toward zero: 10 and 25 give 17, and a sum of -3 gives -1.
  const int32_t y = static_cast<int32_t>((int64_t{bounds.top} + bounds.bottom) / 2);
  target->DrawText(x, y, TextAnchor::BaselineCentre, kFerrylinkCaption);
  return S_OK;
}

HRESULT FerrylinkObject::GetClassID(Guid* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = kFerrylinkCtrlClsid;
  return S_OK;
}

// S_FALSE is a success code too, so callers must compare with S_OK instead of testing for failure.
HRESULT FerrylinkObject::IsDirty() { return dirty_ ? S_OK : S_FALSE; }

// Reads the version first and refuses a newer one before touching the rest; an equal or lower
// version is read with the same layout.
HRESULT FerrylinkObject::Load(IStream* stream) {
  if (!stream) return E_POINTER;
  unsigned char bytes[12];
  uint32_t read = 0;
  HRESULT hr = stream->Read(bytes, 4, &read);
  if (Failed(hr)) return hr;
  if (read != 4 || GetWord(bytes) > kFerrylinkStreamVersion) return E_FAIL;
  hr = stream->Read(bytes + 4, 8, &read);
  if (Failed(hr)) return hr;
  // A short stream leaves the extent as it was rather than half loaded.
  if (read != 8) return E_FAIL;
  cx_ = GetWord(bytes + 4);
  cy_ = GetWord(bytes + 8);
  dirty_ = false;
  return S_OK;
}

HRESULT FerrylinkObject::Save(IStream* stream, bool clear_dirty) {
  if (!stream) return E_POINTER;
  // Version at 0, cx_ at 4 and cy_ at 8, the layout Load expects. Its 12 bytes are also what
  // GetSizeMax reports.
  unsigned char bytes[12];
  PutWord(bytes, kFerrylinkStreamVersion);
  PutWord(bytes + 4, cx_);
  PutWord(bytes + 8, cy_);
  uint32_t written = 0;
  HRESULT hr = stream->Write(bytes, sizeof bytes, &written);
  if (Failed(hr)) return hr;
  if (written != sizeof bytes) return E_FAIL;
  // Cleared only after a complete write and only on request, so saving a copy leaves the object
  // marked as changed.
  if (clear_dirty) dirty_ = false;
  return S_OK;
}

HRESULT FerrylinkObject::GetSizeMax(uint64_t* size) {
  if (!size) return E_POINTER;
  *size = 12;
  return S_OK;
}

// The counterpart of Load for an object without a stored stream: a container calls one or the
// other before use.
HRESULT FerrylinkObject::InitNew() {
  cx_ = kFerrylinkDefaultExtent;
  cy_ = kFerrylinkDefaultExtent;
  dirty_ = false;
  return S_OK;
}

HRESULT FerrylinkObject::GetInterfaceSafetyOptions(const Guid& iid, uint32_t* supported,
                                                   uint32_t* enabled) {
  return safety_.Get(Identity(), iid, supported, enabled);
}

HRESULT FerrylinkObject::SetInterfaceSafetyOptions(const Guid& iid, uint32_t mask,
                                                   uint32_t enabled) {
  return safety_.Set(Identity(), iid, mask, enabled);
}

}  // namespace quay
