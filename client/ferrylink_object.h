// The FerrylinkCtrl component: IFerrylinkCtrl, the dual interface through which a node's web
// page drives a transfer, and FerrylinkObject, the control object that serves it by wrapping
// one quay::FerrylinkCtrl.
//
// A page creates the control by ProgID ("Ferrylink.FerrylinkCtrl.1" or
// "Ferrylink.FerrylinkCtrl"), calls ToTransferData (dispatch id 1) with the four enciphered
// texts and reads GetErrorReport (dispatch id 2): the empty text means the data file is on
// the FTP server. Both answer S_OK whatever happened. A null text passed in counts as empty.
//
// Besides its own interface the control answers IObjectSafety (only "safe for
// initialisation", option 2, may be set; it is not safe for scripting), IPersistStreamInit
// (its extent "_cx"/"_cy" saved and loaded through a stream) and IViewObject (drawing through
// the host's DrawTarget). The in-place activation interfaces of a full control have no host
// on this platform and are not offered.
//
// Apartment threading: the host calls a control only from the thread that created it.
#pragma once

#include <cstdint>

#include "client/ferrylink_ctrl.h"
#include "component/dispatch_impl.h"
#include "component/object.h"
#include "component/object_safety.h"
#include "component/persist.h"
#include "component/view_object.h"

namespace quay {

// Fixed across builds: the registry and every page refer to them.
inline constexpr Guid kFerrylinkLibId = MakeGuid("50237532-AE76-4ED7-979B-678E7230C3AB");
inline constexpr Guid kFerrylinkCtrlClsid = MakeGuid("13080EBB-DEB3-4C50-8043-DE7A42E333C3");

class IFerrylinkCtrl : public IDispatch {
 public:
  static constexpr Guid kIid = MakeGuid("A7BB6218-2A04-4BCA-A205-8DEEABD1FB57");

  [[nodiscard]] virtual HRESULT ToTransferData(const Bstr& strFTP, const Bstr& strConnect,
                                               const Bstr& strSchemaPathFile,
                                               const Bstr& strDataPathFile) = 0;
  [[nodiscard]] virtual HRESULT GetErrorReport(Bstr* strError) = 0;

 protected:
  ~IFerrylinkCtrl() = default;
};

// FERRYLINKLib 1.0: the class FerrylinkCtrl and its interface IFerrylinkCtrl.
const TypeLibDesc& FerrylinkTypeLib();

// The text the control draws in the middle of its bounds.
inline constexpr char16_t kFerrylinkCaption[] = u"ATL 3.0 : FerrylinkCtrl";

// The saved form of the extent: a version word (0x0300) and then _cx and _cy, each an
// unsigned 32-bit little-endian value. A stream of a later version is refused.
inline constexpr uint32_t kFerrylinkStreamVersion = 0x0300;
// A new control is 2 by 2 inches, in hundredths of a millimetre.
inline constexpr uint32_t kFerrylinkDefaultExtent = 5080;

class FerrylinkObject
    : public Object<DispatchImpl<IFerrylinkCtrl>, IViewObject, IPersistStreamInit, IObjectSafety> {
 public:
  FerrylinkObject() = default;

  // IFerrylinkCtrl
  [[nodiscard]] HRESULT ToTransferData(const Bstr& strFTP, const Bstr& strConnect,
                                       const Bstr& strSchemaPathFile,
                                       const Bstr& strDataPathFile) override;
  [[nodiscard]] HRESULT GetErrorReport(Bstr* strError) override;

  // IViewObject: a rectangle on the bounds and the caption centred on its baseline.
  [[nodiscard]] HRESULT Draw(DrawTarget* target, const Rect& bounds) override;

  // IPersistStreamInit
  [[nodiscard]] HRESULT GetClassID(Guid* clsid) override;
  [[nodiscard]] HRESULT IsDirty() override;
  [[nodiscard]] HRESULT Load(IStream* stream) override;
  [[nodiscard]] HRESULT Save(IStream* stream, bool clear_dirty) override;
  [[nodiscard]] HRESULT GetSizeMax(uint64_t* size) override;
  [[nodiscard]] HRESULT InitNew() override;

  // IObjectSafety
  [[nodiscard]] HRESULT GetInterfaceSafetyOptions(const Guid& iid, uint32_t* supported,
                                                  uint32_t* enabled) override;
  [[nodiscard]] HRESULT SetInterfaceSafetyOptions(const Guid& iid, uint32_t mask,
                                                  uint32_t enabled) override;

  // The class factory's creation function; the control is not aggregated.
  [[nodiscard]] static HRESULT Create(IUnknown* outer, const Guid& iid, void** out);

 protected:
  void* FindInterface(const Guid& iid) override;
  const TypeLibDesc& TypeLib() const override { return FerrylinkTypeLib(); }
  [[nodiscard]] HRESULT CallMethod(MethodCall& call) override;

 private:
  IUnknown* Identity() { return static_cast<IFerrylinkCtrl*>(this); }

  FerrylinkCtrl ctrl_;
  ObjectSafety safety_{INTERFACESAFE_FOR_UNTRUSTED_DATA};
  uint32_t cx_ = kFerrylinkDefaultExtent;
  uint32_t cy_ = kFerrylinkDefaultExtent;
  bool dirty_ = false;
};

}  // namespace quay
