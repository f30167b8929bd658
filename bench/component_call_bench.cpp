// Cost of reaching the Harborgate through the component layer, each next to its obvious peer,
// a direct call of quay::Harborgate in the same process:
//   early    IHarborgate::GetDescriptor through the interface of a libharborline.so object
//   invoke   IDispatch::Invoke with the dispatch id looked up once
//   by-name  CallByName: name lookup, type description and Invoke on every call
//   create   CreateObject by ProgID (registry file, library cache, class factory) vs new
// Every call asks for the descriptor of an unknown cookie: the object's lock and a store lookup.
//
// usage: component_call_bench [CALLS]   (default 1000000)
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/bench_support.h"
#include "component/module_exports.h"
#include "component/object_host.h"
#include "component/shared_library.h"
#include "server/harborgate.h"
#include "server/harborgate_object.h"

namespace quay {
namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void Report(const char* what, long calls, double ours, const char* peer, double theirs) {
  std::printf("%-8s %12.0f calls/s   %-16s %12.0f calls/s   ratio %.2f\n", what, calls / ours,
              peer, calls / theirs, theirs / ours);
  std::fflush(stdout);
}

template <class Body>
double Time(long calls, Body body) {
  const auto start = Clock::now();
  for (long i = 0; i < calls; ++i) body();
  return Seconds(start);
}

int Main(int argc, char** argv) {
  const long calls = argc > 1 ? std::atol(argv[1]) : 1000000;
  const auto folder = std::filesystem::temp_directory_path() / "quay-component-bench";
  std::filesystem::create_directories(folder);
  setenv("QUAY_REGISTRY", (folder / "registry").c_str(), 1);

  SharedLibrary library;
  std::string error;
  if (library.Open(QUAY_HARBORLINE_PATH, &error) != 0 ||
      library.Find<DllRegisterServerFunction>("DllRegisterServer")() != S_OK) {
    std::fprintf(stderr, "cannot register %s: %s\n", QUAY_HARBORLINE_PATH, error.c_str());
    return 1;
  }

  Harborgate direct(CurrentLocalTime, false);
  std::u16string value;
  const double direct_time = Time(calls, [&] { direct.GetDescriptor(-7, value); });

  Ref<IDispatch> dispatch;
  if (CreateObject(u"Harborline.Harborgate", &dispatch, &error) != S_OK) {
    std::fprintf(stderr, "cannot create Harborline.Harborgate: %s\n", error.c_str());
    return 1;
  }
  Ref<IHarborgate> gate;
  bench::Check(gate.QueryFrom(dispatch.Get()) == S_OK, "Harborline.Harborgate has no IHarborgate");
  // A call that fails would time the failure: every failed call is counted.
  long failed = 0;
  Bstr text;
  Report("early", calls, Time(calls, [&] { failed += Failed(gate->GetDescriptor(-7, &text)); }),
         "direct", direct_time);
  bench::Check(failed == 0, "GetDescriptor failed");

  const std::u16string name = u"GetDescriptor";
  int32_t dispid = 0;
  bench::Check(dispatch->GetIDsOfNames(kNullGuid, &name, 1, 0, &dispid) == S_OK,
               "no method GetDescriptor");
  DispParams params{{Variant::Int(-7)}};
  Variant result;
  Report("invoke", calls,
         Time(calls,
              [&] {
                failed += Failed(dispatch->Invoke(dispid, kNullGuid, 0, DISPATCH_METHOD, &params,
                                                  &result, nullptr));
              }),
         "direct", direct_time);
  bench::Check(failed == 0, "Invoke failed");

  CallResult call;
  const std::vector<Variant> in{Variant::Int(-7)};
  Report("by-name", calls,
         Time(calls, [&] { failed += Failed(CallByName(dispatch.Get(), name, in, &call)); }),
         "direct", direct_time);
  bench::Check(failed == 0, "CallByName failed");

  // Each object starts and stops its expiry thread; both sides pay that.
  const long objects = std::max(1L, calls / 1000);
  const double created = Time(objects, [&] {
    Ref<IDispatch> object;
    failed += Failed(CreateObject(u"Harborline.Harborgate", &object, &error));
  });
  bench::Check(failed == 0, "CreateObject failed: " + error);
  const double newed = Time(objects, [&] { Harborgate fresh; });
  Report("create", objects, created, "new Harborgate", newed);

  gate.Reset();
  dispatch.Reset();
  FreeUnusedLibraries();
  std::filesystem::remove_all(folder);
  return 0;
}

}  // namespace
}  // namespace quay

int main(int argc, char** argv) { return quay::Main(argc, argv); }
