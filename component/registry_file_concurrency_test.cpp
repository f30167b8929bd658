// Writers in many threads at once, each with its own lock descriptor as separate processes
// would have: every update must survive, and the file must always parse.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "component/registry_file.h"
#include "shared/text.h"
#include "testing/test_env.h"

namespace quay {
namespace {

TEST(RegistryFileConcurrencyTest, SimultaneousWritersLoseNoEntry) {
  testing::TempDir dir;
  const auto path = dir / "registry";
  constexpr int kThreads = 6;
  constexpr int kRounds = 15;
  std::atomic<int> failures{0};
  std::atomic<bool> stop_readers{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        std::string error;
        std::u16string key = u"Writer" + DecimalText(t) + u"\\Round" + DecimalText(round);
        if (UpdateRegistry(path, [&](Registry& r) { r.SetValue(key, u"", u"x"); }, &error) != 0) {
          ++failures;
        }
      }
    });
  }
  std::thread reader([&] {
    while (!stop_readers) {
      Registry r;
      std::string error;
      if (ReadRegistry(path, &r, &error) != 0) ++failures;
    }
  });
  for (auto& th : threads) th.join();
  stop_readers = true;
  reader.join();

  EXPECT_EQ(failures, 0);
  Registry r;
  std::string error;
  ASSERT_EQ(ReadRegistry(path, &r, &error), 0) << error;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(r.SubKeyNames(u"Writer" + DecimalText(t)).size(), size_t{kRounds});
  }
}

}  // namespace
}  // namespace quay
