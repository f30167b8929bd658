// The pages' pieces without a server: the dashboard's rows, sorting and filtering, the
// charts, the metrics' text and the local dates the pages take.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <functional>
#include <set>

#include "hosts/harborsite/history/metrics_text.h"
#include "hosts/harborsite/history/site_time.h"
#include "hosts/harborsite/pages/dashboard_view.h"
#include "hosts/harborsite/pages/node_page.h"
#include "hosts/harborsite/pages/node_plot.h"

namespace quay {
namespace {

// The instant passed as the current time, so the rows' ages do not depend on the machine's clock.
constexpr double kNow = 2'000'000'000;
constexpr double kDay = 86400;

// Makes a finished transfer lasting 30 seconds. A failure gets an outcome with markup and a line
// break in it, which the escaping tests below look for; a success gets an empty one.
TransferRecord Ended(const std::string& location, double started, FailureKind failure,
                     std::optional<int64_t> rows = std::nullopt) {
  TransferRecord r;
  r.location = location;
  r.started = started;
  r.ended = started + 30;
  r.failure = failure;
  r.outcome = failure == FailureKind::None ? "" : "error:<b>broken</b>\nsecond line";
  r.rows_moved = rows;
  return r;
}

// Counts occurrences that do not overlap, since the search resumes behind each match. `what` must
// not be empty, or the position would never advance.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

// Six nodes around a late limit of 24 hours. Only "fresh" and "idle" are in the node list and
// "idle" has no history, so the result also shows that nodes known from one source alone get a
// row.
std::vector<NodeRow> SampleRows() {
  std::map<std::string, HistoryStore::NodeSummary> h;
  h["fresh"].last = h["fresh"].last_success = Ended("fresh", kNow - 3600, FailureKind::None, 40);
  h["stale"].last = h["stale"].last_success = Ended("stale", kNow - 3 * kDay, FailureKind::None, 7);
  h["broken"].last_success = Ended("broken", kNow - 2 * 3600, FailureKind::None, 12);
  // The newer failure sets the state, while the success two hours ago stays on record and supplies
  // the node's rows moved.
  h["broken"].last = h["broken"].last_failure = Ended("broken", kNow - 600, FailureKind::Import);
  TransferRecord running;
  running.location = "busy";
  running.started = kNow - 60;
  // The record is stored before its name and start are changed for "stuck". Neither copy has an
  // end; only the age, 60 seconds against 7200, tells the two apart.
  h["busy"].last = running;
  running.location = "stuck";
  running.started = kNow - 2 * 3600;
  h["stuck"].last = running;
  return BuildNodeRows({"fresh", "idle"}, h, kNow, 24 * 3600);
}

TEST(DashboardViewTest, EveryNodeGetsItsStateAndTheLateOnesTheirMark) {
  const std::vector<NodeRow> rows = SampleRows();
  // Keyed by location, so the comparison does not depend on the order in which BuildNodeRows
  // returns its rows.
  std::map<std::string, std::pair<std::string, bool>> seen;
  for (const NodeRow& r : rows) seen[r.location] = {r.state, r.late};
  // State and lateness are independent. "broken" failed last but succeeded 7200 seconds ago,
  // within the limit of 86400, so it is not late; "stale" is ok yet late at 259200 seconds. Nodes
  // without a success are late, even while a transfer runs.
  const std::map<std::string, std::pair<std::string, bool>> expected = {
      {"broken", {"failed", false}}, {"busy", {"running", true}}, {"fresh", {"ok", false}},
      {"idle", {"never", true}},  // in the server file, never transferred
      {"stale", {"ok", true}},     {"stuck", {"unfinished", true}}};
  EXPECT_EQ(seen, expected);
}

TEST(DashboardViewTest, SortsByAnyColumnAndFiltersByStatus) {
  // Renders the sample with the given query and reads the node names back from the data-location
  // attributes, in the order in which they stand in the page.
  auto order = [](const std::string& sort, const std::string& direction,
                  const std::string& status) {
    const std::string html = RenderDashboard(SampleRows(), ParseDashboardQuery(sort, direction, status),
                                             24, "root");
    std::vector<std::string> names;
    const std::string key = "data-location='";
    for (size_t at = 0; (at = html.find(key, at)) != std::string::npos;) {
      at += key.size();
      names.push_back(html.substr(at, html.find('\'', at) - at));
    }
    return names;
  };
  using Names = std::vector<std::string>;
  // Empty parameters give the defaults: by location, ascending, with no filter.
  EXPECT_EQ(order("", "", ""), (Names{"broken", "busy", "fresh", "idle", "stale", "stuck"}));
  EXPECT_EQ(order("location", "desc", "all"), (Names{"stuck", "stale", "idle", "fresh", "busy", "broken"}));
  // Nodes without a value stay last in both directions.
  EXPECT_EQ(order("rows", "desc", "all"), (Names{"fresh", "broken", "stale", "busy", "idle", "stuck"}));
  // Compares 7, 12 and 40, the rows of the last successful transfers; "broken" takes part with its
  // 12 although its latest transfer failed. The three nodes without a count follow by name.
  EXPECT_EQ(order("rows", "asc", "all"), (Names{"stale", "broken", "fresh", "busy", "idle", "stuck"}));
  // The filter drops "fresh" and "broken". Of the four late nodes only "stale" has a success to
  // sort by, so it leads.
  EXPECT_EQ(order("success", "desc", "late"), (Names{"stale", "busy", "idle", "stuck"}));
  EXPECT_EQ(order("failure", "asc", "failed"), (Names{"broken"}));
  // Anything unknown is the default view, never an error.
  EXPECT_EQ(order("'><script>", "sideways", "<b>"), order("", "", ""));
}

TEST(DashboardViewTest, FailureTextsAreEscapedOnOneLine) {
  const std::string html = RenderDashboard(SampleRows(), DashboardQuery(), 24, "<root>");
  // The line break in the outcome has become a space, which keeps the text on one line.
  EXPECT_NE(html.find("error:&lt;b&gt;broken&lt;/b&gt; second line"), std::string::npos) << html;
  EXPECT_NE(html.find("&lt;root&gt;"), std::string::npos);
  EXPECT_EQ(html.find("<b>broken"), std::string::npos);
  // The late nodes are busy, idle, stale and stuck. The count covers the whole page, so the mark
  // with its sign may not appear elsewhere, such as in the filter's link.
  EXPECT_EQ(Count(html, "&#9888; late"), 4u);
}

TEST(NodePlotTest, APointPerSuccessACrossPerFailureAndEscapedTitles) {
  std::vector<TransferRecord> records = {
      Ended("n", kNow - 3 * kDay, FailureKind::None, 10),
      Ended("n", kNow - 2 * kDay, FailureKind::Client),
      Ended("n", kNow - kDay, FailureKind::None, 25),
  };
  TransferRecord running;
  running.started = kNow;
  records.push_back(running);  // not drawn
  const PlotSeries rows{"rows-plot", "Rows <moved>", "rows",
                        [](const TransferRecord& r) -> std::optional<double> {
                          // A success without a row count yields no value, and RenderPlot then
                          // draws no point for it.
                          if (!r.rows_moved) return std::nullopt;
                          return static_cast<double>(*r.rows_moved);
                        },
                        [](double v) { return std::to_string(static_cast<int>(v)); }};
  const std::string svg = RenderPlot(records, rows);
  EXPECT_EQ(Count(svg, "<circle class='point'"), 2u);
  EXPECT_EQ(Count(svg, "<g class='failure'>"), 1u);
  EXPECT_NE(svg.find("Rows &lt;moved&gt;"), std::string::npos);
  EXPECT_NE(svg.find("failed: error:&lt;b&gt;broken&lt;/b&gt;"), std::string::npos);
  EXPECT_EQ(svg.find("<b>"), std::string::npos);
  EXPECT_NE(svg.find("class='axis-label'"), std::string::npos);
  EXPECT_NE(svg.find(">rows</text>"), std::string::npos);  // the vertical axis's label
  // The largest value is 25, and 25 / 4 = 6.25 rounds up to a step of 10, so the axis ends at 30.
  EXPECT_NE(svg.find(">30</text>"), std::string::npos);    // a round top above 25

  // Without points RenderPlot returns early, before it works out a time range from the first
  // point.
  EXPECT_NE(RenderPlot({}, rows).find("no transfers yet"), std::string::npos);
}

// The time axis's labels over spans from one moment to ten days: marks at round local times,
// read to the second, the minute or the day as the span needs, never one text twice (four
// transfers within three minutes once gave "12-17 16:31" four times), left to right.
TEST(NodePlotTest, TimeLabelsFitTheSpanAndNeverRepeat) {
  constexpr double kBase = 1797525065;      // 2026-12-17 16:31:05 UTC
  constexpr double kFallBack = 1792884600;  // 2026-10-25 01:30 CEST, 90 minutes before 02:00 CET
  struct Case {
    const char* name;
    const char* tz;
    double first;
    std::vector<double> offsets;  // of each transfer's start from `first`
    std::vector<std::string> labels;
  };
  // The expected labels follow from TimeTicks' limit of six marks. One moment is widened by 30
  // seconds each way, to 16:30:35 until 16:31:35; steps of 1, 2 and 5 seconds give too many marks,
  // and 10 seconds gives exactly six. Ten days are too long for even the 12-hour step, so
  // midnights are marked, every second one because 10 / 8 rounds up to 2.
  const Case cases[] = {
      {"one moment", "UTC", kBase, {0},
       {"12-17 16:30:40", "16:30:50", "16:31:00", "16:31:10", "16:31:20", "16:31:30"}},
      {"four within three minutes", "UTC", kBase, {0, 40, 100, 170},
       {"12-17 16:31:30", "16:32:00", "16:32:30", "16:33:00", "16:33:30"}},
      {"forty minutes", "UTC", kBase, {0, 2400}, {"12-17 16:40", "16:50", "17:00", "17:10"}},
      {"five hours", "UTC", kBase, {0, 3600, 5 * 3600},
       {"12-17 17:00", "18:00", "19:00", "20:00", "21:00"}},
      {"ten hours over midnight", "UTC", kBase + 3.5 * 3600, {0, 10 * 3600},
       {"12-17 22:00", "12-18 00:00", "12-18 02:00", "12-18 04:00", "12-18 06:00"}},
      {"a half-hour zone", "Asia/Kolkata", kBase, {0, 5 * 3600},
       {"12-17 23:00", "12-18 00:00", "12-18 01:00", "12-18 02:00", "12-18 03:00"}},
      {"two days", "UTC", kBase, {0, kDay, 2 * kDay},
       {"12-18 00:00", "12-18 12:00", "12-19 00:00", "12-19 12:00"}},
      {"ten days", "UTC", kBase, {0, 5 * kDay, 10 * kDay},
       {"2026-12-18", "2026-12-20", "2026-12-22", "2026-12-24", "2026-12-26"}},
      // 02:00 comes twice as the clocks go back; the second one is not marked.
      {"the hour that repeats", "Europe/Berlin", kFallBack, {0, 3 * 3600},
       {"10-25 02:00", "03:00"}},
  };
  const PlotSeries rows{"rows-plot", "Rows", "rows",
                        [](const TransferRecord& r) -> std::optional<double> {
                          // A missing count becomes 0 here, so a successful record is sure to give
                          // a point and to widen the time range.
                          return static_cast<double>(r.rows_moved.value_or(0));
                        },
                        [](double v) { return std::to_string(static_cast<int>(v)); }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setenv("TZ", c.tz, 1);
    // localtime_r need not notice a changed TZ by itself, so the zone is loaded before anything is
    // rendered.
    tzset();
    std::vector<TransferRecord> records;
    for (double offset : c.offsets) {
      records.push_back(Ended("n", c.first + offset, FailureKind::None, 5));
    }
    const std::string svg = RenderPlot(records, rows);

    std::vector<std::string> labels;
    std::vector<double> xs;
    const std::string key = "<text class='xtick' x='";
    // Reads each mark's position from its x attribute, then moves past the closing bracket of the
    // tag to take the label up to the next one.
    for (size_t at = 0; (at = svg.find(key, at)) != std::string::npos;) {
      at += key.size();
      xs.push_back(std::stod(svg.substr(at, svg.find('\'', at) - at)));
      at = svg.find('>', at) + 1;
      labels.push_back(svg.substr(at, svg.find('<', at) - at));
    }
    EXPECT_EQ(labels, c.labels);
    // A set drops duplicates, so equal sizes mean that no label occurs twice.
    EXPECT_EQ(std::set<std::string>(labels.begin(), labels.end()).size(), labels.size());
    // Looks for a neighbouring pair whose left x is not smaller than the right one. Finding none
    // proves the positions strictly increasing, so two marks on one spot would fail too.
    EXPECT_EQ(std::adjacent_find(xs.begin(), xs.end(), std::greater_equal<double>()), xs.end())
        << svg;  // left to right
    for (double x : xs) {
      // 78, 760 and 40 repeat kLeft, kWidth and kRight of node_plot.cpp and must change together
      // with them.
      EXPECT_GE(x, 78);  // inside the chart's frame
      EXPECT_LE(x, 760 - 40);
    }
  }
  // The zone belongs to the whole process, so the last case's must not carry over into later
  // tests.
  unsetenv("TZ");
  tzset();
}

// A stored file is drawn as a success whatever it has to say; only a failure's text is red.
TEST(NodePageTest, OnlyAFailuresOutcomeIsDrawnAsAnError) {
  struct Case {
    const char* outcome;
    FailureKind failure;
    const char* cell;
  };
  // With no failure the text picks the class, and a notice is recognised on a later line too. The
  // cells are mostly beginnings, matched as far as the class and the start of the text.
  const Case cases[] = {
      {"", FailureKind::None, "<td class='outcome'></td>"},
      {"notice:this data file was imported before", FailureKind::None,
       "<td class='notice'>notice:this data file was imported before</td>"},
      {"test\nnotice:stored before", FailureKind::None, "<td class='notice'>test\nnotice:"},
      {"warning:the log failed", FailureKind::None, "<td class='warning'>warning:"},
      {"error:restore data failed", FailureKind::Import, "<td class='error'>error:restore"},
      {"error:no ftp", FailureKind::Client, "<td class='error'>error:no ftp"},
  };
  for (const Case& c : cases) {
    TransferRecord r = Ended("n", kNow - kDay, c.failure, 3);
    r.outcome = c.outcome;
    const std::string page = RenderNodePage("n", {r}, true);
    EXPECT_NE(page.find(c.cell), std::string::npos) << c.outcome << "\n" << page;
    // The row's own class follows the failure kind alone: a warning or a notice must not mark the
    // transfer as failed.
    EXPECT_EQ(page.find("class='transfer failed'") != std::string::npos,
              c.failure != FailureKind::None)
        << c.outcome;
  }
}

// Each transfer says what ran it: a sync through the site or an import quayctl ran.
TEST(NodePageTest, EachTransferShowsWhatRanIt) {
  TransferRecord synced = Ended("n", kNow - 2 * kDay, FailureKind::None, 3);
  TransferRecord imported = Ended("n", kNow - kDay, FailureKind::Import);
  // `synced` leaves its source untouched, so the test also fixes harborsite as the default.
  imported.source = TransferSource::QuayctlImport;
  const std::string page = RenderNodePage("n", {synced, imported}, true);
  const size_t import_cell = page.find("<td class='source'>quayctl import</td>");
  const size_t sync_cell = page.find("<td class='source'>harborsite</td>");
  ASSERT_NE(import_cell, std::string::npos) << page;
  ASSERT_NE(sync_cell, std::string::npos) << page;
  // The records go in oldest first, so the later import has to come out above the sync.
  EXPECT_LT(import_cell, sync_cell);  // newest first
  EXPECT_EQ(Count(page, "<td class='source'>"), 2u);
}

TEST(MetricsTextTest, LabelValuesAreEscapedAndHistogramsCumulative) {
  HistoryStore::Totals t;
  // Holds a quote, a backslash and a line break, the three characters that need escaping in a
  // label's value.
  t.location = "a\"b\\c\nd";
  t.transfers = 3;
  t.rows_moved = 12;
  t.imports = 3;
  t.import_seconds = 7.5;
  // Equal counts in the buckets are what a cumulative histogram shows when nothing lies above the
  // first bound. They must appear as stored: adding them up again would turn the 3 into larger
  // numbers.
  t.buckets.assign(HistoryStore::kImportBucketCount, 3);
  const std::string text = RenderMetrics({t}, {});
  EXPECT_NE(text.find("quay_transfers_total{location=\"a\\\"b\\\\c\\nd\",outcome=\"success\"} 3\n"),
            std::string::npos) << text;
  EXPECT_NE(text.find("le=\"0.1\"} 3\n"), std::string::npos) << text;
  EXPECT_NE(text.find("le=\"+Inf\"} 3\n"), std::string::npos) << text;
  EXPECT_NE(text.find("quay_import_duration_seconds_sum{location=\"a\\\"b\\\\c\\nd\"} 7.5\n"),
            std::string::npos) << text;
}

TEST(SiteTimeTest, LocalDatesRoundTripAndNonsenseIsRefused) {
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  const std::optional<double> t = ParseLocalTime("2026-07-01 09:05:07");
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, 1782889507);  // 07:05:07 UTC in summer time
  EXPECT_EQ(FormatLocalTime(*t), "2026-07-01 09:05:07");
  // A date alone means local midnight, 9 hours, 5 minutes and 7 seconds before the time above.
  EXPECT_EQ(ParseLocalTime("2026-07-01"), 1782856800);
  EXPECT_EQ(ParseLocalTime("2026-07-01T09:05"), 1782889500);
  // Impossible dates and hours must be refused, not rolled over: 31 February may not turn into a
  // day in March. Trailing text is refused as well.
  for (const char* bad : {"", "yesterday", "2026-02-31", "2026-13-01", "2026-07-01 25:00",
                          "2026-07-01 09:05:07 junk", "2026-7-1x"}) {
    EXPECT_FALSE(ParseLocalTime(bad)) << bad;
  }
  unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace quay
