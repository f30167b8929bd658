// The node service, the transfer log and the cookie store as a page drives them through one
// Harborgate object, on real files in a temporary site folder.
#include "server/harborgate.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "server/test_site.h"
#include "shared/text.h"
#include "shared/transfer_cipher.h"
#include "testing/worked_example.h"

namespace quay {
namespace {

using testing::ReadFile;
using testing::Settings;
using testing::SiteFolder;
using testing::SiteNode;
using testing::Utf16FileBytes;
using testing::WriteFile;

// The start of each non-empty summary. The summaries are compared whole, so the uneven spaces
// inside the tags count too.
constexpr char16_t kHeader[] =
    u"<table class='qcs_table'> <th class='qcs_th0' >table</th><th class='qcs_th1' "
    u">operation</th><th class='qcs_th2'>conditional</th>";

constexpr const char16_t* kSalesSchema = quay::testing::kWorkedExampleSchema;

// Each test works on its own folder holding a schema file, a server file and, once something is
// logged, a transfer log. The tests call the C++ object directly, without the component layer.
class HarborgateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(site_.Path("harbor.shm"), Utf16FileBytes(kSalesSchema));
    WriteSite({{u"logfile", site_.PathText("transfer.log")}});
  }

  // Writes five nodes that each take a lookup down a different path: active, forbidden, under
  // test, active with a schema file that is not there, and one with little more than its ftp and
  // connect texts. Tests that call this do so before they create their Harborgate, which reads the
  // file when it first looks up a node.
  void WriteSite(const Settings& app) {
    site_.WriteServerFile(app, {{u"Harbor", site_.NodeSettings(u"active")},
                                {u"Closed", site_.NodeSettings(u"forbidden")},
                                {u"Trial", site_.NodeSettings(u"test")},
                                {u"Broken", site_.NodeSettings(u"active", "nowhere.shm")},
                                {u"Bare", {{u"ftp", u"f"}, {u"connect", u"c"}}}});
  }

  int32_t Open(Harborgate& gate, const std::u16string& location) {
    // Stays -1 if InitialSchema sets nothing. The call returns 0 for failed lookups as well, so
    // callers learn the outcome from GetError.
    int32_t cookie = -1;
    EXPECT_EQ(gate.InitialSchema(location, u"ann", cookie), 0);
    return cookie;
  }

  // Takes the getter as a member pointer, since all seven share one signature and return 0 even
  // for an unknown cookie.
  static std::u16string Read(int32_t (Harborgate::*getter)(int32_t, std::u16string&),
                             Harborgate& gate, int32_t cookie) {
    // The start value shows whether the getter wrote at all: one that left its argument alone
    // would return "unchanged" instead of the expected empty text.
    std::u16string value = u"unchanged";
    EXPECT_EQ((gate.*getter)(cookie, value), 0);
    return value;
  }

  SiteFolder site_;
};

TEST_F(HarborgateTest, AnActiveNodeGetsItsEncipheredTextsAndTheSummary) {
  Harborgate gate;
  const int32_t cookie = Open(gate, u"Harbor");
  EXPECT_EQ(Read(&Harborgate::GetError, gate, cookie), u"");
  EXPECT_EQ(Read(&Harborgate::GetFtp, gate, cookie), Encipher(u"quay:secret:127.0.0.1:21:"));
  EXPECT_EQ(Read(&Harborgate::GetConnect, gate, cookie),
            Encipher(u"Provider=SQLite;Data Source=local.db;"));
  EXPECT_EQ(Read(&Harborgate::GetSchema, gate, cookie), Encipher(u"/harbor.shm"));
  EXPECT_EQ(Read(&Harborgate::GetDestination, gate, cookie), Encipher(u"/harbor.dat"));
  EXPECT_EQ(Read(&Harborgate::GetDescriptor, gate, cookie), u"the harbour office");
  // The condition amount>0 arrives escaped as amount&gt;0, and a table without conditions shows
  // "none".
  EXPECT_EQ(Read(&Harborgate::GetInnerHtml, gate, cookie),
            std::u16string(kHeader) +
                u"<tr class='qcs_tr'><td class='qcs_td0'>sales</td><td "
                u"class='qcs_td1'>update_insert</td><td class='qcs_td2'>amount&gt;0</td></tr>"
                u"<tr class='qcs_tr'><td class='qcs_td0'>stock</td><td "
                u"class='qcs_td1'>insert</td><td class='qcs_td2'>none</td></tr></table>");
  const std::string log = ReadFile(site_.Path("transfer.log"));
  // After the time stamp come location, user, outcome, action and a message. The message is empty
  // on success, hence the comma right before the line end.
  EXPECT_NE(log.find(",Harbor,ann,success,load on and get schema,\r\n"), std::string::npos)
      << log;
}

// A lookup can fail before the node is found, or after. In the first case there are no texts to
// give; in the second, those already read stay available beside the error. Node names are matched
// with their case, so "harbor" is not Harbor.
TEST_F(HarborgateTest, FailedLookupsStillHandOutACookieAndExplainInGetError) {
  struct Case {
    std::u16string location;
    std::u16string error;
    bool keepsTexts;  // the settings found before the failure are still handed out
  } cases[] = {
      {u"Nowhere", u"error: no this node:Nowhere", false},
      {u"harbor", u"error: no this node:harbor", false},
      {u"Closed", u"error:now the service is forbidden at this node:Closed", true},
      {u"Bare", u"error:no schemafile information at this nodeBare", true},
      {u"Broken", u"error: when initial source schema error:", true},
  };
  Harborgate gate;
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.location));
    const int32_t cookie = Open(gate, c.location);
    const std::u16string error = Read(&Harborgate::GetError, gate, cookie);
    // Compares the start only, because the message for a broken schema goes on after the part
    // given here.
    EXPECT_EQ(error.substr(0, c.error.size()), c.error);
    EXPECT_EQ(Read(&Harborgate::GetInnerHtml, gate, cookie), u"");
    // GetFtp stands for the settings texts: it is non-empty exactly where the row says they are
    // kept. The summary is empty in each case.
    EXPECT_EQ(Read(&Harborgate::GetFtp, gate, cookie).empty(), !c.keepsTexts);
  }
  const std::string log = ReadFile(site_.Path("transfer.log"));
  EXPECT_NE(log.find(",Nowhere,ann,failed,load on and get schema,error: no this node:Nowhere"),
            std::string::npos);
}

TEST_F(HarborgateTest, ATestNodeIsServedLikeAnActiveOne) {
  Harborgate gate;
  const int32_t cookie = Open(gate, u"Trial");
  EXPECT_EQ(Read(&Harborgate::GetError, gate, cookie), u"");
  EXPECT_NE(Read(&Harborgate::GetInnerHtml, gate, cookie), u"");
}

// When writing the log fails as well, the log's message takes the place of the lookup's own, so
// the page no longer sees "no this node". A successful lookup stays without an error although its
// line could not be logged either.
TEST_F(HarborgateTest, WithoutLogSettingAFailedLookupReportsTheMissingLog) {
  WriteSite({});
  Harborgate gate;
  EXPECT_EQ(Read(&Harborgate::GetError, gate, Open(gate, u"Nowhere")),
            u"error:not found log file");
  EXPECT_EQ(Read(&Harborgate::GetError, gate, Open(gate, u"Harbor")), u"");
}

TEST_F(HarborgateTest, AMissingServerFileIsReportedAndTheLogCannotBeWritten) {
  // Removed before the Harborgate exists, so its first lookup finds no file. The log's path is a
  // setting in that same file, which is why the error is about the log.
  std::filesystem::remove(site_.Path("quaycfg.app"));
  Harborgate gate;
  const int32_t cookie = Open(gate, u"Harbor");
  EXPECT_EQ(Read(&Harborgate::GetError, gate, cookie),
            u"error:serious error no chance to log as server file not initialized properly");
}

TEST_F(HarborgateTest, TheSummaryEscapesNamesOperationsAndConditions) {
  // The first table has two fields with a condition each, which the summary joins with " AND ".
  // The second has no fields and so no conditions. All five characters with a meaning in HTML
  // occur: <, >, &, and both quotes.
  WriteFile(site_.Path("odd.shm"),
            Utf16FileBytes(u"table=t,insert:a<b>&c,\"op'\r\n"
                           u"field=x,int,4,,:x,int,4,,qty<b\r\n"
                           u"field=y,int,4,,:y,int,4,,y>'2'\r\n"
                           u"table=e,insert:empty,insert\r\n"));
  site_.WriteServerFile({{u"logfile", site_.PathText("transfer.log")}},
                        {{u"Odd", site_.NodeSettings(u"active", "odd.shm")}});
  Harborgate gate;
  EXPECT_EQ(Read(&Harborgate::GetInnerHtml, gate, Open(gate, u"Odd")),
            std::u16string(kHeader) +
                u"<tr class='qcs_tr'><td class='qcs_td0'>a&lt;b&gt;&amp;c</td>"
                u"<td class='qcs_td1'>&quot;op&#39;</td>"
                u"<td class='qcs_td2'>qty&lt;b AND y&gt;&#39;2&#39;</td></tr>"
                u"<tr class='qcs_tr'><td class='qcs_td0'>empty</td>"
                u"<td class='qcs_td1'>insert</td><td class='qcs_td2'>none</td></tr></table>");
}

TEST_F(HarborgateTest, ASchemaWithoutTablesGivesTheHeaderAndTheEnd) {
  // One line feed is a readable schema with no tables in it. It counts as a success, unlike a
  // missing schema file, which gives no summary at all.
  WriteFile(site_.Path("empty.shm"), Utf16FileBytes(u"\n"));
  site_.WriteServerFile({{u"logfile", site_.PathText("transfer.log")}},
                        {{u"Empty", site_.NodeSettings(u"active", "empty.shm")}});
  Harborgate gate;
  EXPECT_EQ(Read(&Harborgate::GetInnerHtml, gate, Open(gate, u"Empty")),
            std::u16string(kHeader) + u"</table>");
}

TEST_F(HarborgateTest, CookiesAreConsecutiveAndBelongToTheirObject) {
  Harborgate gate;
  Harborgate other;
  const int32_t first = Open(gate, u"Harbor");
  const int32_t second = Open(gate, u"Harbor");
  EXPECT_EQ(second, first + 1);
  // The other object never issued this number. It gives the same message as for a cookie that has
  // been dropped, so a caller cannot tell the two apart.
  EXPECT_EQ(Read(&Harborgate::GetError, other, first),
            u"error:wrong cookie or cookie was deleted because long operation");
}

TEST_F(HarborgateTest, ClearCookieDropsOnlyTheNamedTransfer) {
  Harborgate gate;
  const int32_t kept = Open(gate, u"Harbor");
  const int32_t dropped = Open(gate, u"Harbor");
  // Clearing an unknown cookie succeeds and changes nothing, so a page may clear without checking
  // first. The size of 2 below proves that neither call removed a transfer.
  EXPECT_EQ(gate.ClearCookie(-1), 0);
  EXPECT_EQ(gate.ClearCookie(dropped + 1000), 0);
  EXPECT_EQ(gate.cookies().size(), 2u);
  EXPECT_EQ(gate.ClearCookie(dropped), 0);
  EXPECT_EQ(Read(&Harborgate::GetError, gate, dropped),
            u"error:wrong cookie or cookie was deleted because long operation");
  // After the drop, GetError is the one getter that explains; the other six give an empty text.
  for (auto getter : {&Harborgate::GetFtp, &Harborgate::GetConnect, &Harborgate::GetSchema,
                      &Harborgate::GetDestination, &Harborgate::GetDescriptor,
                      &Harborgate::GetInnerHtml}) {
    EXPECT_EQ(Read(getter, gate, dropped), u"");
  }
  EXPECT_EQ(Read(&Harborgate::GetError, gate, kept), u"");
}

TEST_F(HarborgateTest, AnAbandonedTransferExpiresAfterThirtyMinutes) {
  // Starts at 23:45 so that the thirty minutes run past midnight. A comparison of times of day
  // alone would go wrong here.
  LocalTime start;
  start.year = 2004;
  start.month = 3;
  start.day = 5;
  start.hour = 23;
  start.minute = 45;
  std::atomic<int64_t> offset{0};
  // The clock reads start and offset by reference, so both are declared before the Harborgate and
  // outlive it. Changing offset moves the time without waiting.
  Harborgate gate([&] { return AddSeconds(start, offset.load()); }, false);
  const int32_t cookie = Open(gate, u"Harbor");
  // 1799 seconds bring the clock to 00:14:59 of the next day, one second short of the limit, and
  // the transfer survives the purge.
  offset = 30 * 60 - 1;
  gate.cookies().PurgeExpired();
  EXPECT_EQ(Read(&Harborgate::GetError, gate, cookie), u"");
  // At 1801 seconds, 00:15:01, it is gone. The read two seconds earlier did not renew it, so the
  // age counts from the opening.
  offset = 30 * 60 + 1;
  gate.cookies().PurgeExpired();
  EXPECT_EQ(Read(&Harborgate::GetError, gate, cookie),
            u"error:wrong cookie or cookie was deleted because long operation");
}

TEST_F(HarborgateTest, GetFtpAndConnectAndSchemaAndDestinationLooksNothingUp) {
  Harborgate gate;
  // Filled with "x" so that the empty result below proves that all five were overwritten.
  std::u16string ftp = u"x", connect = u"x", schema = u"x", destination = u"x", error = u"x";
  EXPECT_EQ(gate.GetFtpAndConnectAndSchemaAndDestination(u"Harbor", u"ann", ftp, connect, schema,
                                                         destination, error),
            0);
  EXPECT_EQ(ftp + connect + schema + destination + error, u"");
}

TEST_F(HarborgateTest, ReportErrorLogsTheClientsTextAndEndsTheTransfer) {
  Harborgate fresh;
  std::u16string out;
  // ReportError does not load the server file itself. An object that has not yet looked up a node
  // therefore knows no log to write to and says so in out.
  EXPECT_EQ(fresh.ReportError(-1, u"Harbor", u"ann", u"error:upload failed\n", out), 0);
  EXPECT_EQ(out, u"error:serious error no chance to log as server file not initialized properly");

  Harborgate gate;
  const int32_t cookie = Open(gate, u"Harbor");
  EXPECT_EQ(gate.ReportError(cookie, u"Harbor", u"ann", u"error:upload failed\n", out), 0);
  EXPECT_EQ(out, u"");
  // Reporting ends the transfer even though the call itself went well, so the page has no cookie
  // left to clear.
  EXPECT_FALSE(gate.cookies().Contains(cookie));
  // The cookie -1 belongs to no transfer, yet the report is logged all the same. An empty error
  // text makes it a line with "success".
  EXPECT_EQ(gate.ReportError(-1, u"Harbor", u"ann", u"", out), 0);
  EXPECT_EQ(out, u"");
  const std::string log = ReadFile(site_.Path("transfer.log"));
  // The client's line feed is in the log as a backslash and an n; only the CR LF after it is a
  // real line end.
  EXPECT_NE(log.find(",Harbor,ann,failed,error report from location,error:upload failed\\n\r\n"),
            std::string::npos);
  EXPECT_NE(log.find(",Harbor,ann,success,error report from location,\r\n"), std::string::npos);
}

// A CR LF in any text a page passes on must not forge a line of the transfer log: each call
// writes exactly one line.
TEST_F(HarborgateTest, LineBreaksInEveryTextArgumentLeaveOneLogLinePerCall) {
  // If written as it is, this text would end the current line and start another that looks like a
  // genuine entry, time stamp included.
  const std::u16string forged =
      u"x\r\n20040305  9: 5: 7,Harbor,root,success,load on and get schema,";
  enum class Call { ReportError, InitialSchema };
  struct Case {
    Call call;
    std::u16string location, user, error;
  } cases[] = {
      {Call::ReportError, forged, u"ann", u"error:x"},
      {Call::ReportError, u"Harbor", forged, u"error:x"},
      {Call::ReportError, u"Harbor", u"ann", forged},
      {Call::InitialSchema, forged, u"ann", u""},
      {Call::InitialSchema, u"Harbor", forged, u""},
  };
  // Runs on over all cases, since each new Harborgate appends to the same log. Two calls per case
  // make 2 lines after the first case and 10 after the last.
  int lines = 0;
  for (const Case& c : cases) {
    Harborgate gate;
    Open(gate, u"Harbor");  // loads the server file
    ++lines;
    std::u16string out;
    if (c.call == Call::ReportError) {
      EXPECT_EQ(gate.ReportError(-1, c.location, c.user, c.error, out), 0);
      EXPECT_EQ(out, u"");
    } else {
      int32_t cookie = -1;
      EXPECT_EQ(gate.InitialSchema(c.location, c.user, cookie), 0);
    }
    ++lines;
    const std::string log = ReadFile(site_.Path("transfer.log"));
    size_t count = 0;
    // Moves on by 2 to step over the pair just found.
    for (size_t at = log.find("\r\n"); at != std::string::npos; at = log.find("\r\n", at + 2)) {
      ++count;
    }
    EXPECT_EQ(count, static_cast<size_t>(lines)) << log;
    // Counted apart from the CR LF pairs: a lone line feed let through from a text would raise
    // this number but not the other.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), lines) << log;
    // The forged stamp only ever appears inside a line, never at the start of one.
    EXPECT_EQ(log.find("\n20040305"), std::string::npos) << "a forged line: " << log;
  }
}

TEST_F(HarborgateTest, ReportErrorReturnsTheLogsOwnFailure) {
  WriteSite({});
  Harborgate gate;
  // With the file loaded but no logfile setting in it, the failure reads "not found log file", not
  // the message for a server file that was never loaded.
  Open(gate, u"Harbor");  // loads the server file
  std::u16string out;
  EXPECT_EQ(gate.ReportError(-1, u"Harbor", u"ann", u"error:x", out), 0);
  EXPECT_EQ(out, u"error:not found log file");
}

}  // namespace
}  // namespace quay
