// quayctl register, unregister and call: the component registry from the command line.
// register and unregister run a component library's own DllRegisterServer or
// DllUnregisterServer against the registry file; call creates one object by ProgID, calls a
// method by name and prints each output and the return value, one a line.
#include <filesystem>
#include <string>

#include "component/module_exports.h"
#include "component/object_host.h"
#include "component/registry_file.h"
#include "component/shared_library.h"
#include "shared/text.h"
#include "tools/quayctl_commands.h"

namespace quay::quayctl {

namespace {

// Runs DllRegisterServer or DllUnregisterServer of the library at `arg`.
int RunRegistration(const Args& args, const char* entry, const char* done, std::ostream& out,
                    std::ostream& err) {
  if (args.size() != 1 || HasUnknownOption(args)) return kExitUsage;
  // An absolute path: a bare name must mean the file here, not a search of the loader's path.
  std::error_code ec;
  const std::string path = std::filesystem::absolute(args[0], ec).lexically_normal().string();
  SharedLibrary library;
  std::string error;
  if (ec || library.Open(path, &error) != 0) {
    err << "quayctl: cannot load " << path << ": " << (ec ? ec.message() : error) << '\n';
    return kExitFailed;
  }
  auto function = library.Find<DllRegisterServerFunction>(entry);
  if (!function) {
    err << "quayctl: " << path << " is not a component library (no " << entry << ")\n";
    return kExitFailed;
  }
  const HRESULT hr = function();
  const std::string registry = DefaultRegistryPath().string();
  if (Failed(hr)) {
    err << "quayctl: " << entry << " in " << path << " failed: " << HresultText(hr) << '\n';
    // The library cannot say why; the usual reasons are an unreadable or unwritable registry.
    Registry current;
    if (ReadRegistry(registry, &current, &error) != 0) {
      err << "quayctl: " << error << '\n';
    } else {
      err << "quayctl: check that " << registry << " and its folder are writable\n";
    }
    return kExitFailed;
  }
  out << done << ' ' << path << " in " << registry << '\n';
  return kExitOk;
}

void PrintValue(std::ostream& out, const Variant& value) {
  if (value.type == VarType::Int32) {
    out << value.int_value << '\n';
  } else {
    // A null text prints as an empty line, as the empty text does.
    PrintLine(out, value.text.value_or(std::u16string()));
  }
}

}  // namespace

int RunRegister(Args args, std::ostream& out, std::ostream& err) {
  return RunRegistration(args, "DllRegisterServer", "registered", out, err);
}

int RunUnregister(Args args, std::ostream& out, std::ostream& err) {
  return RunRegistration(args, "DllUnregisterServer", "unregistered", out, err);
}

int RunCall(Args args, std::ostream& out, std::ostream& err) {
  if (args.size() < 2) return kExitUsage;
  std::string error;
  Ref<IDispatch> object;
  HRESULT hr = CreateObject(FromUtf8(args[0]), &object, &error);
  if (Failed(hr)) {
    err << "quayctl: cannot create " << args[0] << ": " << error << " (" << HresultText(hr)
        << ")\n";
    return kExitFailed;
  }
  std::vector<std::u16string> values;
  for (size_t i = 2; i < args.size(); ++i) values.push_back(FromUtf8(args[i]));
  CallResult result;
  hr = CallByNameWithTexts(object.Get(), FromUtf8(args[1]), values, &result, &error);
  object.Reset();
  FreeUnusedLibraries();
  if (Failed(hr)) {
    err << "quayctl: " << (error.empty() ? args[1] + " failed" : error) << " ("
        << HresultText(hr) << ")\n";
    return kExitFailed;
  }
  for (const Variant& output : result.outputs) PrintValue(out, output);
  if (result.retval) PrintValue(out, *result.retval);
  return kExitOk;
}

}  // namespace quay::quayctl
