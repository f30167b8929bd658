// Many threads calling one Harborgate through its dispatch interface at once, as a web
// server's worker threads do with an object kept across requests.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <thread>
#include <vector>

#include "component/module_exports.h"
#include "component/object_host.h"
#include "component/shared_library.h"
#include "server/test_site.h"
#include "shared/text.h"

namespace quay {
namespace {

using testing::SiteFolder;
using testing::Utf16FileBytes;
using testing::WriteFile;

// Runs 8 threads of 25 rounds on one object. Each round opens a transfer, reads it twice, clears
// it and reads it again, so a clean run makes 8 * 25 * 5 = 1000 calls. Failures are counted rather
// than asserted inside the threads.
TEST(HarborgateObjectConcurrencyTest, ManyThreadsShareOneObject) {
  SiteFolder site;
  // Set before registration and creation, since both work on the registry file this names, and
  // before the threads start, since setenv must not run beside readers of the environment.
  setenv("QUAY_REGISTRY", site.Path("registry").c_str(), 1);
  SharedLibrary library;
  std::string error;
  ASSERT_EQ(library.Open(QUAY_HARBORLINE_PATH, &error), 0) << error;
  ASSERT_EQ(library.Find<DllRegisterServerFunction>("DllRegisterServer")(), S_OK);
  WriteFile(site.Path("harbor.shm"),
            Utf16FileBytes(u"table=sales,insert:sales,insert\r\n"
                           u"field=sale_id,int,4,key,:sale_id,int,4,key,\r\n"));
  site.WriteServerFile({{u"logfile", site.PathText("transfer.log")}},
                       {{u"Harbor", site.NodeSettings(u"active")}});

  Ref<IDispatch> object;
  ASSERT_EQ(CreateObject(u"Harborline.Harborgate", &object, &error), S_OK) << error;

  constexpr int kThreads = 8;
  constexpr int kRounds = 25;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread holds its own reference, as each request of a page would.
      Ref<IDispatch> mine = object;
      for (int round = 0; round < kRounds; ++round) {
        CallResult opened, value, none;
        if (CallByName(mine.Get(), u"InitialSchema",
                       {Variant::Text(u"Harbor"), Variant::Text(u"user" + DecimalText(t))},
                       &opened) != S_OK) {
          ++failures;
          // Without a cookie the later steps have nothing to work on, so a failed open counts once
          // and skips the round.
          continue;
        }
        const Variant cookie = Variant::Int(opened.retval->int_value);
        // The result is looked at only after S_OK. A null text also differs from the expected one
        // and counts as a failure.
        if (CallByName(mine.Get(), u"GetDescriptor", {cookie}, &value) != S_OK ||
            value.retval->text != u"the harbour office") {
          ++failures;
        }
        if (CallByName(mine.Get(), u"GetError", {cookie}, &value) != S_OK ||
            value.retval->text != u"") {
          ++failures;
        }
        if (CallByName(mine.Get(), u"ClearCookie", {cookie}, &none) != S_OK) ++failures;
        // The cleared cookie must still answer S_OK but with an empty text. Had its number gone to
        // another thread meanwhile, that thread's description would show up here.
        if (CallByName(mine.Get(), u"GetDescriptor", {cookie}, &value) != S_OK ||
            value.retval->text != u"") {
          ++failures;
        }
      }
    });
  }
  // The threads use object and failures by reference, so they must end before either is read or
  // released.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);

  auto can_unload = library.Find<DllCanUnloadNowFunction>("DllCanUnloadNow");
  // The threads' own references went with them, so object alone keeps the library in use.
  EXPECT_EQ(can_unload(), S_FALSE);
  object.Reset();
  EXPECT_EQ(can_unload(), S_OK);
  FreeUnusedLibraries();
  unsetenv("QUAY_REGISTRY");
}

}  // namespace
}  // namespace quay
