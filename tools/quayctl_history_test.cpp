// quayctl history in a site folder whose history store holds a few transfers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>

#include "hosts/harborsite/history/history_config.h"
#include "hosts/harborsite/history/history_store.h"
#include "hosts/harborsite/history/site_time.h"
#include "testing/status_assert.h"
#include "testing/test_env.h"
#include "tools/quayctl_test_support.h"

namespace quay::quayctl {
namespace {

// RunHistory works on the current folder, so cd_ must point at the folder whose store SetUp
// filled. No history.conf is written, so both sides find that store through the default settings.
class QuayctlHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HistoryConfig config;
    std::u16string connect;
    ASSERT_TRUE(testing::IsOk(config.ConnectString(dir_.path(), &connect)));
    HistoryStore store(connect);
    start_ = *ParseLocalTime("2026-03-01 10:00");
    Add(store, "harbour", start_, FailureKind::None, "", 12);
    // Times are in seconds and 86400 is one day, so the three transfers start at 10:00 on 1, 2 and
    // 3 March.
    Add(store, "depot", start_ + 86400, FailureKind::Import, "error:restore data failed\nerror:x\n", {});
    Add(store, "harbour", start_ + 2 * 86400, FailureKind::None, "test", 3);
  }

  // The end lies 75 seconds after the start, which the listing shows as "1 min 15 s". Without rows
  // the table list stays empty and SumMoved gives no total, which prints as "-" rather than "0
  // rows".
  void Add(HistoryStore& store, const std::string& location, double started, FailureKind failure,
           const std::string& outcome, std::optional<int64_t> rows) {
    TransferRecord r;
    r.location = location;
    r.account = "alice";
    r.started = started;
    r.ended = started + 75;
    r.failure = failure;
    r.outcome = outcome;
    if (rows) r.tables = {{"stock", rows, std::nullopt, std::nullopt}};
    r.rows_moved = SumMoved(r.tables);
    ASSERT_TRUE(testing::IsOk(store.Add(r)));
  }

  testing::TempDir dir_;
  testing::ScopedCurrentDir cd_{dir_.path()};
  double start_ = 0;
};

TEST_F(QuayctlHistoryTest, PrintsOneLinePerTransferOldestFirst) {
  const Result all = RunCommand(RunHistory, {});
  ASSERT_EQ(all.code, kExitOk) << all.err;
  // The line breaks in the depot outcome appear as a backslash and an n, so a transfer stays on
  // one line. An empty outcome leaves two tabs in a row, which keeps the source in the eighth
  // field.
  EXPECT_EQ(all.out,
            "2026-03-01 10:00:00\tharbour\talice\tsuccess\t12 rows\t1 min 15 s\t\tharborsite\n"
            "2026-03-02 10:00:00\tdepot\talice\tfailed (import)\t-\t1 min 15 s\t"
            "error:restore data failed\\nerror:x\\n\tharborsite\n"
            "2026-03-03 10:00:00\tharbour\talice\tsuccess\t3 rows\t1 min 15 s\ttest\t"
            "harborsite\n");

  // The two filters remove different transfers: the location drops depot and the date drops the
  // harbour transfer of 1 March, leaving 3 March.
  const Result harbour_since = RunCommand(RunHistory, {"harbour", "--since", "2026-03-02"});
  ASSERT_EQ(harbour_since.code, kExitOk) << harbour_since.err;
  EXPECT_EQ(harbour_since.out.find("2026-03-01"), std::string::npos) << harbour_since.out;
  EXPECT_NE(harbour_since.out.find("2026-03-03 10:00:00\tharbour"), std::string::npos);
}

// Unlike the text listing, JSON keeps the real line breaks of the outcome and gives the start and
// duration as plain numbers of seconds.
TEST_F(QuayctlHistoryTest, JsonCarriesEveryField) {
  const Result r = RunCommand(RunHistory, {"depot", "--json"});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  const nlohmann::json list = nlohmann::json::parse(r.out);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["failure"], "import");
  EXPECT_EQ(list[0]["source"], "harborsite");
  EXPECT_EQ(list[0]["status"], "failed");
  EXPECT_EQ(list[0]["started"], start_ + 86400);
  EXPECT_EQ(list[0]["duration_seconds"], 75);
  EXPECT_EQ(list[0]["outcome"], "error:restore data failed\nerror:x\n");
}

TEST_F(QuayctlHistoryTest, WrongArgumentsAndABadSettingsFile) {
  EXPECT_EQ(RunCommand(RunHistory, {"--since", "last week"}).code, kExitUsage);
  EXPECT_EQ(RunCommand(RunHistory, {"a", "b"}).code, kExitUsage);
  EXPECT_EQ(RunCommand(RunHistory, {"--colour"}).code, kExitUsage);
  std::ofstream(dir_ / "history.conf") << "store = elsewhere\n";
  const Result bad = RunCommand(RunHistory, {});
  EXPECT_EQ(bad.code, kExitFailed);
  EXPECT_NE(bad.err.find("history.conf:1:"), std::string::npos) << bad.err;
}

}  // namespace
}  // namespace quay::quayctl
