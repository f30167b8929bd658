/*
 * Serves the component interface by passing each call on to the wrapped Harborgate. A late-bound
 * call arrives in CallMethod, which picks the method by dispatch id and takes its arguments by
 * position from the order given in the parameter tables; an early-bound call enters the same
 * methods directly. These refuse null output pointers, turn null texts into empty ones, and run
 * the work under Guarded, which turns exceptions into result codes. The tables and the switch in
 * CallMethod must therefore be changed together.
 */
#include "server/harborgate_object.h"

#include <new>

namespace quay {

namespace {

// The order is binding, as CallMethod reads texts 0 and 1 and writes outputs 2 to 6. With five
// outputs, none is marked as the return value.
constexpr ParamDesc kLookupParams[] = {
    {u"strLocation", ParamType::Text, kParamIn},
    {u"strUser", ParamType::Text, kParamIn},
    {u"p_strFtp", ParamType::Text, kParamOut},
    {u"p_strConnect", ParamType::Text, kParamOut},
    {u"p_strSchema", ParamType::Text, kParamOut},
    {u"p_strDestination", ParamType::Text, kParamOut},
    {u"p_strError", ParamType::Text, kParamOut},
};
// The retval flag lets a script read the outcome as the value of the call; it sits at position 3.
constexpr ParamDesc kParseDataToStoreParams[] = {
    {u"nCookie", ParamType::Int32, kParamIn},
    {u"strLocation", ParamType::Text, kParamIn},
    {u"strUser", ParamType::Text, kParamIn},
    {u"p_strError", ParamType::Text, kParamOut | kParamRetval},
};
constexpr ParamDesc kInitialSchemaParams[] = {
    {u"strLocation", ParamType::Text, kParamIn},
    {u"strUser", ParamType::Text, kParamIn},
    {u"p_nCookie", ParamType::Int32, kParamOut | kParamRetval},
};
// Shared by the seven getters, ids 4 to 10, which all take a cookie at 0 and hand out a text at 1.
constexpr ParamDesc kGetterParams[] = {
    {u"nCookie", ParamType::Int32, kParamIn},
    {u"pVal", ParamType::Text, kParamOut | kParamRetval},
};
constexpr ParamDesc kReportErrorParams[] = {
    {u"nCookieId", ParamType::Int32, kParamIn},
    {u"strLocation", ParamType::Text, kParamIn},
    {u"strUser", ParamType::Text, kParamIn},
    {u"strError", ParamType::Text, kParamIn},
    {u"p_strError", ParamType::Text, kParamOut | kParamRetval},
};
constexpr ParamDesc kClearCookieParams[] = {
    {u"nCookieId", ParamType::Int32, kParamIn},
};

// The number that opens each entry is the dispatch id, and must match the case in CallMethod that
// runs the method. Callers may have stored these ids, so existing ones must keep their meaning.
constexpr MethodDesc kMethods[] = {
    {1, u"GetFtpAndConnectAndSchemaAndDestination",
     u"method GetFtpAndConnectAndSchemaAndDestination", kLookupParams},
    {2, u"ParseDataToStore", u"method ParseDataToStore", kParseDataToStoreParams},
    {3, u"InitialSchema", u"method InitialSchema", kInitialSchemaParams},
    {4, u"GetFtp", u"method GetFtp", kGetterParams},
    {5, u"GetConnect", u"method GetConnect", kGetterParams},
    {6, u"GetDestination", u"method GetDestination", kGetterParams},
    {7, u"GetSchema", u"method GetSchema", kGetterParams},
    {8, u"GetError", u"method GetError", kGetterParams},
    {9, u"GetDescriptor", u"method GetDescriptor", kGetterParams},
    {10, u"GetInnerHtml", u"method GetInnerHtml", kGetterParams},
    {11, u"ReportError", u"method ReportError", kReportErrorParams},
    {12, u"ClearCookie", u"method ClearCookie", kClearCookieParams},
};

constexpr InterfaceDesc kInterface{IHarborgate::kIid, u"IHarborgate", u"IHarborgate Interface",
                                   kMethods};
constexpr ClassDesc kClass{kHarborgateClsid, u"Harborgate", u"Harborgate Class"};
// Holds pointers to the two descriptions above, which last as long as the program, so the
// reference given out by HarborlineTypeLib stays valid.
constexpr TypeLibDesc kTypeLib{kHarborlineLibId, u"HARBORLINELib", u"Harborline 1.0 Type Library",
                               1, 0, &kClass, &kInterface};

// Makes a copy, so the wrapped object never sees the difference between a null and an empty text.
std::u16string TextOf(const Bstr& text) { return text ? *text : std::u16string(); }

// Runs one early-bound call; allocation failures become E_OUTOFMEMORY instead of crossing
// the object boundary.
template <class Body>
HRESULT Guarded(Body body) {
  // The bodies collect results in locals and write the caller's outputs last, so when the wrapped
  // call throws, those outputs are left as they were.
  try {
    body();
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    // Any other exception ends here too, since a caller across the interface cannot be expected to
    // catch C++ exceptions.
    return E_FAIL;
  }
}

}  // namespace

const TypeLibDesc& HarborlineTypeLib() { return kTypeLib; }

HRESULT HarborgateObject::Create(IUnknown* outer, const Guid& iid, void** out) {
  return CreateAggregatable<HarborgateObject>(outer, iid, out);
}

void* HarborgateObject::FindInterface(const Guid& iid) {
  // IUnknown and IDispatch are answered with the IHarborgate pointer, which derives from both. COM
  // compares objects by their IUnknown pointer, so this answer must stay the same for every
  // request.
  if (iid == IUnknown::kIid || iid == IDispatch::kIid || iid == IHarborgate::kIid) {
    return static_cast<IHarborgate*>(this);
  }
  // The cast matters because the result is a void pointer: IImportReport is a separate base with
  // its own address inside the object, and a plain this would point to the wrong part.
  if (iid == IImportReport::kIid) return static_cast<IImportReport*>(this);
  return nullptr;
}

// Hands a report out once: a second call with the same cookie returns false unless another import
// under it has been kept meanwhile.
bool HarborgateObject::TakeImportedTables(int32_t cookie, std::vector<ImportedTable>* tables) {
  return gate_.TakeImportedTables(cookie, tables);
}

HRESULT HarborgateObject::GetFtpAndConnectAndSchemaAndDestination(
    const Bstr& strLocation, const Bstr& strUser, Bstr* p_strFtp, Bstr* p_strConnect,
    Bstr* p_strSchema, Bstr* p_strDestination, Bstr* p_strError) {
  // All five are checked before any is written, so a single null pointer leaves the others
  // untouched.
  if (!p_strFtp || !p_strConnect || !p_strSchema || !p_strDestination || !p_strError) {
    return E_POINTER;
  }
  return Guarded([&] {
    std::u16string ftp, connect, schema, destination, error;
    gate_.GetFtpAndConnectAndSchemaAndDestination(TextOf(strLocation), TextOf(strUser), ftp,
                                                  connect, schema, destination, error);
    // This method looks nothing up: its four texts are null, not merely empty.
    auto nullable = [](std::u16string& text) -> Bstr {
      // Only the four lookup texts pass through here; the error is assigned directly and stays an
      // empty text that is not null.
      return text.empty() ? Bstr() : Bstr(std::move(text));
    };
    *p_strFtp = nullable(ftp);
    *p_strConnect = nullable(connect);
    *p_strSchema = nullable(schema);
    *p_strDestination = nullable(destination);
    *p_strError = std::move(error);
  });
}

HRESULT HarborgateObject::ParseDataToStore(int32_t nCookie, const Bstr& strLocation,
                                           const Bstr& strUser, Bstr* p_strError) {
  // Checked before the import, which commits rows and removes the cookie; a caller refused here
  // still has its transfer.
  if (!p_strError) return E_POINTER;
  return Guarded([&] {
    std::u16string error;
    // The returned 0 carries no news. A failed import also ends in S_OK, with its reason in the
    // error text.
    gate_.ParseDataToStore(nCookie, TextOf(strLocation), TextOf(strUser), error);
    *p_strError = std::move(error);
  });
}

HRESULT HarborgateObject::InitialSchema(const Bstr& strLocation, const Bstr& strUser,
                                        int32_t* p_nCookie) {
  // Refused before a transfer is opened, as its cookie could not be handed back to anyone.
  if (!p_nCookie) return E_POINTER;
  return Guarded([&] {
    int32_t cookie = 0;
    gate_.InitialSchema(TextOf(strLocation), TextOf(strUser), cookie);
    *p_nCookie = cookie;
  });
}

// The getters differ only in the Harborgate member they call, so each passes a pointer to that
// member and the null check and exception handling are kept in one place.
HRESULT HarborgateObject::Get(Getter getter, int32_t nCookie, Bstr* pVal) {
  if (!pVal) return E_POINTER;
  return Guarded([&] {
    std::u16string value;
    (gate_.*getter)(nCookie, value);
    *pVal = std::move(value);
  });
}

HRESULT HarborgateObject::GetFtp(int32_t nCookie, Bstr* pVal) {
  return Get(&Harborgate::GetFtp, nCookie, pVal);
}
HRESULT HarborgateObject::GetConnect(int32_t nCookie, Bstr* pVal) {
  return Get(&Harborgate::GetConnect, nCookie, pVal);
}
HRESULT HarborgateObject::GetDestination(int32_t nCookie, Bstr* pVal) {
  return Get(&Harborgate::GetDestination, nCookie, pVal);
}
HRESULT HarborgateObject::GetSchema(int32_t nCookie, Bstr* pVal) {
  return Get(&Harborgate::GetSchema, nCookie, pVal);
}
HRESULT HarborgateObject::GetError(int32_t nCookie, Bstr* pVal) {
  return Get(&Harborgate::GetError, nCookie, pVal);
}
HRESULT HarborgateObject::GetDescriptor(int32_t nCookie, Bstr* pVal) {
  return Get(&Harborgate::GetDescriptor, nCookie, pVal);
}
HRESULT HarborgateObject::GetInnerHtml(int32_t nCookie, Bstr* pVal) {
  return Get(&Harborgate::GetInnerHtml, nCookie, pVal);
}

HRESULT HarborgateObject::ReportError(int32_t nCookieId, const Bstr& strLocation,
                                      const Bstr& strUser, const Bstr& strError,
                                      Bstr* p_strError) {
  // Checked first, so a refused call neither writes to the log nor drops the cookie.
  if (!p_strError) return E_POINTER;
  return Guarded([&] {
    std::u16string error;
    gate_.ReportError(nCookieId, TextOf(strLocation), TextOf(strUser), TextOf(strError), error);
    *p_strError = std::move(error);
  });
}

HRESULT HarborgateObject::ClearCookie(int32_t nCookieId) {
  return Guarded([&] { gate_.ClearCookie(nCookieId); });
}

HRESULT HarborgateObject::CallMethod(MethodCall& call) {
  // For id 11, position 0 is the cookie, 1 to 3 are the location, user and error texts, and 4 is
  // the output, just as in kReportErrorParams.
  switch (call.method().dispid) {
    case 1:
      return GetFtpAndConnectAndSchemaAndDestination(
          call.NullableText(0), call.NullableText(1), call.OutText(2), call.OutText(3),
          call.OutText(4), call.OutText(5), call.OutText(6));
    case 2:
      return ParseDataToStore(call.Int(0), call.NullableText(1), call.NullableText(2),
                              call.OutText(3));
    case 3:
      return InitialSchema(call.NullableText(0), call.NullableText(1), call.OutInt(2));
    case 4:
      return GetFtp(call.Int(0), call.OutText(1));
    case 5:
      return GetConnect(call.Int(0), call.OutText(1));
    case 6:
      return GetDestination(call.Int(0), call.OutText(1));
    case 7:
      return GetSchema(call.Int(0), call.OutText(1));
    case 8:
      return GetError(call.Int(0), call.OutText(1));
    case 9:
      return GetDescriptor(call.Int(0), call.OutText(1));
    case 10:
      return GetInnerHtml(call.Int(0), call.OutText(1));
    case 11:
      return ReportError(call.Int(0), call.NullableText(1), call.NullableText(2),
                         call.NullableText(3), call.OutText(4));
    case 12:
      return ClearCookie(call.Int(0));
  }
  // Reached by an id without a case, so a method added to kMethods alone would be described to
  // callers but fail here.
  return DISP_E_MEMBERNOTFOUND;
}

}  // namespace quay
