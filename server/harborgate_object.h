// The Harborgate component: IHarborgate, the dual interface through which the central site's
// pages call the server object, and HarborgateObject, the object that serves it by wrapping
// one quay::Harborgate.
//
// Pages create the object by ProgID ("Harborline.Harborgate.1" or "Harborline.Harborgate")
// and call it late-bound by name through IDispatch, or early-bound through IHarborgate. The
// dispatch ids are the methods' positions, 1 to 12. Every method answers S_OK; the outcome is
// the text it hands out. A null text passed in counts as the empty text; output texts are new
// values owned by the caller.
//
// The object may be part of an aggregate whose outer object hands its interfaces out. A host in
// the same process may also ask it for IImportReport (server/import_report.h).
//
// Free threading: any thread may call any method of one object, several at once; the wrapped
// Harborgate guards its own state. The object lives until its last Release, which stops the
// Harborgate's expiry thread.
#pragma once

#include <cstdint>

#include "component/dispatch_impl.h"
#include "component/object.h"
#include "server/harborgate.h"
#include "server/import_report.h"

namespace quay {

// Fixed across builds: the registry and every page refer to them.
inline constexpr Guid kHarborlineLibId = MakeGuid("AB8A7B38-E204-457C-B854-B9F9F0A95426");
inline constexpr Guid kHarborgateClsid = MakeGuid("A06F6695-A565-421E-9745-53142F8F1566");

class IHarborgate : public IDispatch {
 public:
  static constexpr Guid kIid = MakeGuid("5BDF856F-694D-4909-B94F-7CF6FBA3E623");

  [[nodiscard]] virtual HRESULT GetFtpAndConnectAndSchemaAndDestination(
      const Bstr& strLocation, const Bstr& strUser, Bstr* p_strFtp, Bstr* p_strConnect,
      Bstr* p_strSchema, Bstr* p_strDestination, Bstr* p_strError) = 0;
  [[nodiscard]] virtual HRESULT ParseDataToStore(int32_t nCookie, const Bstr& strLocation,
                                                 const Bstr& strUser, Bstr* p_strError) = 0;
  [[nodiscard]] virtual HRESULT InitialSchema(const Bstr& strLocation, const Bstr& strUser,
                                              int32_t* p_nCookie) = 0;
  [[nodiscard]] virtual HRESULT GetFtp(int32_t nCookie, Bstr* pVal) = 0;
  [[nodiscard]] virtual HRESULT GetConnect(int32_t nCookie, Bstr* pVal) = 0;
  [[nodiscard]] virtual HRESULT GetDestination(int32_t nCookie, Bstr* pVal) = 0;
  [[nodiscard]] virtual HRESULT GetSchema(int32_t nCookie, Bstr* pVal) = 0;
  [[nodiscard]] virtual HRESULT GetError(int32_t nCookie, Bstr* pVal) = 0;
  [[nodiscard]] virtual HRESULT GetDescriptor(int32_t nCookie, Bstr* pVal) = 0;
  [[nodiscard]] virtual HRESULT GetInnerHtml(int32_t nCookie, Bstr* pVal) = 0;
  [[nodiscard]] virtual HRESULT ReportError(int32_t nCookieId, const Bstr& strLocation,
                                            const Bstr& strUser, const Bstr& strError,
                                            Bstr* p_strError) = 0;
  [[nodiscard]] virtual HRESULT ClearCookie(int32_t nCookieId) = 0;

 protected:
  ~IHarborgate() = default;
};

// HARBORLINELib 1.0: the class Harborgate and its interface IHarborgate.
const TypeLibDesc& HarborlineTypeLib();

class HarborgateObject : public Object<DispatchImpl<IHarborgate>, IImportReport> {
 public:
  HarborgateObject() = default;

  [[nodiscard]] HRESULT GetFtpAndConnectAndSchemaAndDestination(
      const Bstr& strLocation, const Bstr& strUser, Bstr* p_strFtp, Bstr* p_strConnect,
      Bstr* p_strSchema, Bstr* p_strDestination, Bstr* p_strError) override;
  [[nodiscard]] HRESULT ParseDataToStore(int32_t nCookie, const Bstr& strLocation,
                                         const Bstr& strUser, Bstr* p_strError) override;
  [[nodiscard]] HRESULT InitialSchema(const Bstr& strLocation, const Bstr& strUser,
                                      int32_t* p_nCookie) override;
  [[nodiscard]] HRESULT GetFtp(int32_t nCookie, Bstr* pVal) override;
  [[nodiscard]] HRESULT GetConnect(int32_t nCookie, Bstr* pVal) override;
  [[nodiscard]] HRESULT GetDestination(int32_t nCookie, Bstr* pVal) override;
  [[nodiscard]] HRESULT GetSchema(int32_t nCookie, Bstr* pVal) override;
  [[nodiscard]] HRESULT GetError(int32_t nCookie, Bstr* pVal) override;
  [[nodiscard]] HRESULT GetDescriptor(int32_t nCookie, Bstr* pVal) override;
  [[nodiscard]] HRESULT GetInnerHtml(int32_t nCookie, Bstr* pVal) override;
  [[nodiscard]] HRESULT ReportError(int32_t nCookieId, const Bstr& strLocation, const Bstr& strUser,
                                    const Bstr& strError, Bstr* p_strError) override;
  [[nodiscard]] HRESULT ClearCookie(int32_t nCookieId) override;

  // IImportReport, for a host in this process (not part of the dispatch interface).
  [[nodiscard]] bool TakeImportedTables(int32_t cookie,
                                        std::vector<ImportedTable>* tables) override;

  // The class factory's creation function. The object may be aggregated.
  [[nodiscard]] static HRESULT Create(IUnknown* outer, const Guid& iid, void** out);

 protected:
  void* FindInterface(const Guid& iid) override;
  const TypeLibDesc& TypeLib() const override { return HarborlineTypeLib(); }
  [[nodiscard]] HRESULT CallMethod(MethodCall& call) override;

 private:
  using Getter = int32_t (Harborgate::*)(int32_t, std::u16string&);
  [[nodiscard]] HRESULT Get(Getter getter, int32_t nCookie, Bstr* pVal);

  Harborgate gate_;
};

}  // namespace quay
