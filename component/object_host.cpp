/*
 * Turns a ProgID into a live object and runs methods on it by name. Creation reads the registry
 * file, resolves ProgID to class id to library path, and hands the path to a process-wide cache
 * that opens the library and asks its class factory for the object. Calls go in two steps: the
 * method's id and description are looked up first, then the arguments are laid out by that
 * description and passed to Invoke. The cache and its mutex are the only state kept between calls.
 */
#include "component/object_host.h"

#include <charconv>
#include <map>
#include <memory>

#include "component/class_factory.h"
#include "component/module_exports.h"
#include "component/registration.h"
#include "component/registry_file.h"
#include "component/shared_library.h"
#include "shared/mutex.h"
#include "shared/text.h"

namespace quay {

namespace {

// Lets callers pass a null `error` when they want only the code.
void SetError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

// The libraries this process has loaded for its objects, by path.
class LibraryCache {
 public:
  // Never destroyed: objects may outlive static destruction at exit, and their code must stay.
  static LibraryCache& Instance() {
    static LibraryCache* cache = new LibraryCache;
    return *cache;
  }

  // Loads (or finds) the library and creates one object of `clsid` from it. The lock is held
  // throughout, so FreeUnusedLibraries never unloads a library between the factory and the
  // new object.
  HRESULT Create(const std::string& path, const Guid& clsid, const Guid& iid, void** out,
                 std::string* error) {
    // Declared before `factory`, so it is destroyed after it: the factory's Release runs library
    // code, and the library must not be unloaded by another thread before that returns.
    MutexLock lock(mutex_);
    auto it = libraries_.find(path);
    if (it == libraries_.end()) {
      auto library = std::make_unique<SharedLibrary>();
      std::string load_error;
      // The library enters the map only after it has opened, so a failed load leaves no entry and
      // the next call tries again.
      if (library->Open(path, &load_error) != 0) {
        SetError(error, "cannot load " + path + ": " + load_error);
        return CO_E_DLLNOTFOUND;
      }
      it = libraries_.emplace(path, std::move(library)).first;
    }
    auto get_class_object = it->second->Find<DllGetClassObjectFunction>("DllGetClassObject");
    if (!get_class_object) {
      SetError(error, path + " exports no DllGetClassObject");
      return CO_E_ERRORINDLL;
    }
    Ref<IClassFactory> factory;
    HRESULT hr = get_class_object(&clsid, &IClassFactory::kIid, factory.PutVoid());
    if (Failed(hr)) {
      SetError(error, path + " has no class " + GuidText(clsid) + ": " + HresultText(hr));
      return hr;
    }
    // The null outer object asks for a standalone object. Once created, it counts in the library's
    // ModuleState, and that count, not the factory reference dropped on return, keeps the library
    // loaded.
    hr = factory->CreateInstance(nullptr, iid, out);
    if (Failed(hr)) SetError(error, "the class factory refused: " + HresultText(hr));
    return hr;
  }

  void FreeUnused() {
    MutexLock lock(mutex_);
    for (auto it = libraries_.begin(); it != libraries_.end();) {
      // A library without this export cannot say that it is idle, so it stays in the cache.
      auto can_unload = it->second->Find<DllCanUnloadNowFunction>("DllCanUnloadNow");
      if (can_unload && can_unload() == S_OK) {
        // erase returns the next entry; incrementing the erased iterator would be undefined, which
        // is why the loop header has no step.
        it = libraries_.erase(it);
      } else {
        ++it;
      }
    }
  }

 private:
  Mutex mutex_;
  std::map<std::string, std::unique_ptr<SharedLibrary>> libraries_ GUARDED_BY(mutex_);
};

// Accepts a whole decimal int32_t and nothing after it. from_chars takes a minus but no plus, so a
// leading plus is skipped here: "+5" gives 5. "1x" stops before the end and "2147483648" is out of
// range, so both answer false.
bool ParseInt32(std::u16string_view text, int32_t* value) {
  std::string narrow = ToUtf8(text);
  const char* begin = narrow.data();
  const char* end = begin + narrow.size();
  if (begin != end && *begin == '+') ++begin;
  auto [ptr, ec] = std::from_chars(begin, end, *value);
  return ec == std::errc() && ptr == end && begin != end;
}

}  // namespace

HRESULT ClassIdFromProgId(const Registry& registry, std::u16string_view prog_id, Guid* clsid) {
  if (!Registry::ValidPath(prog_id)) return CO_E_CLASSSTRING;
  auto text = registry.GetValue(std::u16string(prog_id) + u"\\CLSID");
  if (!text) return CO_E_CLASSSTRING;
  // A CLSID value that does not parse gets the same code as an unknown ProgID, and *clsid is
  // written only on success.
  auto parsed = ParseGuid(*text);
  if (!parsed) return CO_E_CLASSSTRING;
  *clsid = *parsed;
  return S_OK;
}

HRESULT CreateObject(std::u16string_view prog_id, const Guid& iid, void** out, std::string* error) {
  if (!out) return E_POINTER;
  *out = nullptr;
  try {
    // Read afresh for each creation, so a registration changed by another process takes effect at
    // the next call.
    Registry registry;
    std::string read_error;
    if (ReadRegistry(DefaultRegistryPath(), &registry, &read_error) != 0) {
      SetError(error, read_error);
      return REGDB_E_READREGDB;
    }
    Guid clsid;
    if (Failed(ClassIdFromProgId(registry, prog_id, &clsid))) {
      SetError(error, "no class is registered as " + ToUtf8(prog_id));
      return CO_E_CLASSSTRING;
    }
    auto path = registry.GetValue(ClassKeyPath(clsid) + u"\\InprocServer32");
    // An empty path value counts as no registration, so the loader is not called with an empty
    // name.
    if (!path || path->empty()) {
      SetError(error, "no library is registered for " + GuidText(clsid));
      return REGDB_E_CLASSNOTREG;
    }
    return LibraryCache::Instance().Create(ToUtf8(*path), clsid, iid, out, error);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

std::string RegisterHint(std::string_view library) {
  // QUAY_COMPONENT_LIBRARY_DIR: where the build installs the component libraries.
  return "register it with: quayctl register " + std::string(QUAY_COMPONENT_LIBRARY_DIR) + "/" +
         std::string(library);
}

void FreeUnusedLibraries() { LibraryCache::Instance().FreeUnused(); }

namespace {

// Finds `method` through GetIDsOfNames, then its description in the object's type
// description. The description stays valid while the object lives.
HRESULT FindMethod(IDispatch* object, std::u16string_view method, int32_t* dispid,
                   const MethodDesc** found, std::string* error) {
  const std::u16string name(method);
  *dispid = DISPID_UNKNOWN;
  // Only one name is passed, so *dispid receives the id of the method itself and no parameter
  // positions.
  HRESULT hr = object->GetIDsOfNames(kNullGuid, &name, 1, 0, dispid);
  if (Failed(hr)) {
    SetError(error, "unknown method " + ToUtf8(method));
    return hr;
  }
  Ref<ITypeInfo> info;
  hr = object->GetTypeInfo(0, 0, info.Put());
  if (Failed(hr)) return hr;
  const InterfaceDesc* desc = nullptr;
  hr = info->GetTypeAttr(&desc);
  if (Failed(hr)) return hr;
  *found = desc->FindById(*dispid);
  // The object may know a name whose id its description lacks; without a description the arguments
  // cannot be laid out, so this is a failure too.
  return *found ? S_OK : DISP_E_MEMBERNOTFOUND;
}

// Calls the method FindMethod found, with its in values in order.
HRESULT CallFound(IDispatch* object, int32_t dispid, const MethodDesc* m,
                  const std::vector<Variant>& in_values, CallResult* result, std::string* error) {
  // Counts what the caller must supply: in and in-out parameters, but not pure out ones or the
  // retval. A method with one in text, two outs and a retval takes 1.
  size_t in_count = 0;
  for (const ParamDesc& p : m->params) {
    if (p.IsIn() && !p.IsRetval()) ++in_count;
  }
  if (in_values.size() != in_count) {
    SetError(error, ToUtf8(m->name) + " takes " + std::to_string(in_count) + " argument(s), not " +
                        std::to_string(in_values.size()));
    return DISP_E_BADPARAMCOUNT;
  }

  // Out parameters point into these; sized up front so the pointers stay put.
  std::vector<int32_t> out_ints(m->params.size());
  std::vector<Bstr> out_texts(m->params.size());
  DispParams params;
  size_t next_in = 0;
  // Builds the arguments in declaration order. `i` walks all parameters and `next_in` only the
  // caller's values, so they drift apart after the first pure out parameter. The retval is skipped
  // because Invoke returns it through its own pointer.
  for (size_t i = 0; i < m->params.size(); ++i) {
    const ParamDesc& p = m->params[i];
    if (p.IsRetval()) continue;
    if (!p.IsOut()) {
      params.args.push_back(in_values[next_in++]);
      continue;
    }
    // An in-out parameter starts from the caller's value. Both slots are filled, but only the one
    // matching the declared type is passed by reference below.
    if (p.IsIn()) {
      const Variant& v = in_values[next_in++];
      out_ints[i] = v.int_value;
      out_texts[i] = v.text;
    }
    params.args.push_back(p.type == ParamType::Int32 ? Variant::IntRef(&out_ints[i])
                                                     : Variant::TextRef(&out_texts[i]));
  }

  Variant retval;
  uint32_t arg_err = 0;
  const HRESULT hr =
      object->Invoke(dispid, kNullGuid, 0, DISPATCH_METHOD, &params, &retval, &arg_err);
  if (Failed(hr)) {
    if (hr == DISP_E_TYPEMISMATCH) {
      // arg_err is a zero-based index into params.args, where out references take positions too;
      // the message counts from one.
      SetError(error, "argument " + std::to_string(arg_err + 1) + " of " + ToUtf8(m->name) +
                          " has the wrong type");
    } else {
      SetError(error, ToUtf8(m->name) + " failed");
    }
    return hr;
  }
  // The result is touched only after a successful call, so a failure leaves the caller's earlier
  // contents in place.
  result->outputs.clear();
  result->retval.reset();
  for (size_t i = 0; i < m->params.size(); ++i) {
    const ParamDesc& p = m->params[i];
    if (p.IsRetval()) {
      result->retval = retval;
    } else if (p.IsOut()) {
      // In-out parameters are reported here as well, with the value the method left in them.
      result->outputs.push_back(p.type == ParamType::Int32 ? Variant::Int(out_ints[i])
                                                           : Variant::Text(out_texts[i]));
    }
  }
  // Returns the code from Invoke instead of S_OK, so another success code reaches the caller.
  return hr;
}

}  // namespace

HRESULT CallByName(IDispatch* object, std::u16string_view method,
                   const std::vector<Variant>& in_values, CallResult* result, std::string* error) {
  if (!object || !result) return E_POINTER;
  int32_t dispid = DISPID_UNKNOWN;
  const MethodDesc* m = nullptr;
  // `m` points into the object's type description, so the caller's reference to `object` must last
  // through CallFound.
  const HRESULT hr = FindMethod(object, method, &dispid, &m, error);
  if (Failed(hr)) return hr;
  return CallFound(object, dispid, m, in_values, result, error);
}

HRESULT CallByNameWithTexts(IDispatch* object, std::u16string_view method,
                            const std::vector<std::u16string>& in_texts, CallResult* result,
                            std::string* error) {
  if (!object || !result) return E_POINTER;
  int32_t dispid = DISPID_UNKNOWN;
  const MethodDesc* m = nullptr;
  // The lookup comes before the conversion because the parameter types decide how each text is
  // read.
  HRESULT hr = FindMethod(object, method, &dispid, &m, error);
  if (Failed(hr)) return hr;

  std::vector<Variant> values;
  size_t next = 0;
  for (const ParamDesc& p : m->params) {
    // The same selection as the count in CallFound, so that texts and parameters pair up one to
    // one.
    if (!p.IsIn() || p.IsRetval()) continue;
    if (next == in_texts.size()) break;  // CallByName reports the count
    const std::u16string& text = in_texts[next++];
    if (p.type == ParamType::Text) {
      values.push_back(Variant::Text(text));
      continue;
    }
    int32_t value = 0;
    if (!ParseInt32(text, &value)) {
      // `next` has already moved past this text, so it is the one-based number: a bad first text
      // is reported as argument 1.
      SetError(error, "argument " + std::to_string(next) + " (" + ToUtf8(p.name) +
                          ") is not a 32-bit integer: " + ToUtf8(text));
      return DISP_E_TYPEMISMATCH;
    }
    values.push_back(Variant::Int(value));
  }
  while (next < in_texts.size()) values.push_back(Variant::Text(in_texts[next++]));
  // Too few or surplus texts are passed on as they are, so that CallFound's count check reports
  // both: three texts for a method of two arguments give three values and DISP_E_BADPARAMCOUNT.
  return CallFound(object, dispid, m, values, result, error);
}

}  // namespace quay
