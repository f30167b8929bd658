// Many page threads on one Harborgate while its expiry thread purges: opening transfers,
// reading them, dropping them, reporting errors and importing, all at once. Run under
// ThreadSanitizer in CI.
#include "server/harborgate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "server/test_site.h"
#include "shared/db/connection.h"
#include "shared/db/recordset.h"
#include "shared/text.h"
#include "shared/transfer_cipher.h"
#include "shared/transfer_outcome.h"

namespace quay {
namespace {

using testing::DataFileBuilder;
using testing::ReadFile;
using testing::SiteFolder;
using testing::Utf16FileBytes;
using testing::WriteFile;

// Six threads run 24 rounds each, so 144 transfers are opened. The round number modulo 4 picks how
// each one ends, which gives 36 kept, 36 cleared, 36 imported and 36 reported as client errors.
// The checks after the joins rest on these totals.
TEST(HarborgateConcurrencyTest, PagesShareOneObjectWhileItsEntriesExpire) {
  // Without the PostgreSQL setting the test returns here and passes, having checked nothing.
  if (!quay::testing::HaveEnv("QUAY_TEST_PG")) return;
  SiteFolder site;
  const std::u16string connect = FromUtf8(quay::testing::PostgresConnectString());
  const std::u16string table = FromUtf8(quay::testing::TestTableName("hc_stock"));
  Connection db;
  db.Open(connect);
  // A run that broke off may have left the table behind; its rows would spoil the row count at the
  // end.
  db.Execute(u"DROP TABLE IF EXISTS " + table);
  db.Execute(u"CREATE TABLE " + table + u" (item varchar(50), n integer)");

  WriteFile(site.Path("harbor.shm"),
            Utf16FileBytes(u"table=" + table + u",insert:" + table + u",insert\r\n"
                           u"field=item,varchar,50,,:item,varchar,50,,\r\n"
                           u"field=n,int,4,,:n,int,4,,n>0\r\n"));
  constexpr int kRowsPerFile = 10;
  DataFileBuilder data;
  data.Section(table);
  for (int i = 1; i <= kRowsPerFile; ++i) data.Row().Varchar(u"item").Int(i);
  data.WriteTo(site.Path("harbor.dat"));
  site.WriteServerFile({{u"connect", connect}, {u"logfile", site.PathText("transfer.log")}},
                       {{u"Harbor", site.NodeSettings(u"active")}});

  constexpr int kThreads = 6;
  constexpr int kRounds = 24;
  Harborgate gate;
  std::atomic<bool> done{false};
  // Calls Wake in a tight loop for as long as the pages run, so that purging meets their calls as
  // often as possible.
  std::thread purger([&] {
    while (!done) {
      gate.cookies().Wake();
      std::this_thread::yield();
    }
  });

  // Each thread fills only its own Outcome and the main thread reads them after the joins, so no
  // lock is needed. Failures are collected as text and raised there.
  struct Outcome {
    std::vector<int32_t> kept, ended;
    int imports = 0, reports = 0;
    std::vector<std::string> failures;
  };
  // Sized before any thread starts, because the threads hold references to elements and a later
  // reallocation would leave them dangling.
  std::vector<Outcome> outcomes(kThreads);
  std::vector<std::thread> pages;
  const std::u16string ftp = Encipher(u"quay:secret:127.0.0.1:21:");
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value since the loop goes on changing it; everything else
    // is shared by reference and outlives the threads, which are joined below.
    pages.emplace_back([&, t] {
      Outcome& out = outcomes[t];
      for (int r = 0; r < kRounds; ++r) {
        int32_t cookie = -1;
        gate.InitialSchema(u"Harbor", u"page" + DecimalText(t), cookie);
        std::u16string error, value, html;
        gate.GetError(cookie, error);
        gate.GetFtp(cookie, value);
        gate.GetInnerHtml(cookie, html);
        // A failed check is noted but the round goes on, so the transfer still ends as planned and
        // the totals below hold.
        if (!error.empty() || value != ftp || html.empty()) {
          out.failures.push_back("transfer " + std::to_string(cookie) + ": " + ToUtf8(error));
        }
        switch (r % 4) {
          case 0:
            out.kept.push_back(cookie);
            break;
          case 1:
            gate.ClearCookie(cookie);
            out.ended.push_back(cookie);
            break;
          case 2: {
            std::u16string result;
            gate.ParseDataToStore(cookie, u"Harbor", u"page", result);
            // The one data file is stored by the first import; the others find it in the
            // ledger and say so.
            if (!result.empty() && !IsNoticeOutcome(result)) {
              out.failures.push_back("import: " + ToUtf8(result));
            }
            // Counted even when the outcome was a failure, as the log is expected to hold a line
            // for each import tried.
            ++out.imports;
            out.ended.push_back(cookie);
            break;
          }
          case 3: {
            std::u16string result;
            gate.ReportError(cookie, u"Harbor", u"page", u"error:client failed", result);
            if (!result.empty()) out.failures.push_back("report: " + ToUtf8(result));
            ++out.reports;
            out.ended.push_back(cookie);
            break;
          }
        }
      }
    });
  }
  for (std::thread& page : pages) page.join();
  // Set only after the last page has finished, so the purger covers their whole run and then
  // leaves its loop.
  done = true;
  purger.join();

  // The set drops duplicates, so a cookie handed out twice makes it smaller than the 144 counted
  // in handedOut.
  std::set<int32_t> all;
  size_t handedOut = 0;
  int imports = 0, reports = 0;
  for (const Outcome& out : outcomes) {
    for (const std::string& f : out.failures) ADD_FAILURE() << f;
    all.insert(out.kept.begin(), out.kept.end());
    all.insert(out.ended.begin(), out.ended.end());
    handedOut += out.kept.size() + out.ended.size();
    imports += out.imports;
    reports += out.reports;
  }
  EXPECT_EQ(all.size(), handedOut) << "a cookie was handed out twice";
  // Nothing is old enough to expire: exactly the kept entries remain, once each.
  size_t kept = 0;
  for (const Outcome& out : outcomes) {
    for (int32_t cookie : out.kept) {
      EXPECT_TRUE(gate.cookies().Contains(cookie));
      ++kept;
    }
    for (int32_t cookie : out.ended) EXPECT_FALSE(gate.cookies().Contains(cookie));
  }
  // With the checks above this also rules out stray entries: 36 must be left.
  EXPECT_EQ(gate.cookies().size(), kept);

  Recordset rows;
  rows.Open(u"SELECT item FROM " + table, db, Recordset::CursorType::Static);
  // All 36 imports name the same file, yet the table must hold 10 rows and not 360.
  EXPECT_EQ(rows.RecordCount(), imports > 0 ? kRowsPerFile : 0);
  rows.Close();

  std::istringstream log(ReadFile(site.Path("transfer.log")));
  std::string line;
  int lines = 0;
  // Lines end in CR LF; a notice's own line feed comes before that end.
  while (std::getline(log, line)) lines += line.ends_with('\r') ? 1 : 0;
  // One line for each opened transfer, import and report: 144 + 36 + 36 = 216.
  EXPECT_EQ(lines, kThreads * kRounds + imports + reports);
  db.Execute(u"DROP TABLE " + table);
}

}  // namespace
}  // namespace quay
