/*
 * Builds the body of one node's page as a single string: an introduction, two charts and a table
 * of transfers. The same records go to RenderPlot twice, each time with a PlotSeries whose
 * callbacks pick the value to draw and format it for the axis and the points' titles. The table
 * then walks the records backwards, with small helpers choosing the outcome's cell class and
 * joining the counts per table. Nothing is kept between calls.
 */
#include "hosts/harborsite/pages/node_page.h"

#include <cmath>
#include <cstdio>

#include "hosts/harborsite/history/history_json.h"
#include "hosts/harborsite/history/site_time.h"
#include "hosts/harborsite/pages/html.h"
#include "hosts/harborsite/pages/node_plot.h"
#include "shared/text.h"
#include "shared/transfer_outcome.h"

namespace quay {
namespace {

std::string Rows(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", v);
  return text;
}

// The class of the outcome's cell: only a failure's text is drawn as an error. A notice (the
// file was stored before) and a warning (stored, something after the commit failed) are
// successes that still have something to say.
const char* OutcomeClass(const TransferRecord& r) {
  if (!r.Succeeded()) return "error";
  const std::u16string outcome = FromUtf8(r.outcome);
  // Tested before the classification, so a text that counts as a notice never gets the warning
  // class.
  if (IsNoticeOutcome(outcome)) return "notice";
  return ClassifyOutcome(outcome) == TransferOutcome::StoredWithWarning ? "warning" : "outcome";
}

std::string Seconds(double v) {
  char text[32];
  // Whole values drop the decimal: 30 reads "30 s", 7.5 reads "7.5 s".
  std::snprintf(text, sizeof text, v == std::floor(v) ? "%.0f s" : "%.1f s", v);
  return text;
}

std::string TablesText(const TransferRecord& r) {
  std::string text;
  for (const TableRows& t : r.tables) {
    if (!text.empty()) text += ", ";
    text += t.table + ": ";
    // Tests whether a count is present, not whether it is above zero. One of the two is enough and
    // the other reads as 0: 5 inserted alone gives "5 inserted, 0 updated". The read count appears
    // only when both are absent.
    if (t.inserted || t.updated) {
      text += std::to_string(t.inserted.value_or(0)) + " inserted, " +
              std::to_string(t.updated.value_or(0)) + " updated";
    } else if (t.read) {
      text += std::to_string(*t.read) + " read";
    }
  }
  return text;
}

}  // namespace

std::string RenderNodePage(const std::string& location, const std::vector<TransferRecord>& records,
                           bool show_dashboard_link) {
  std::string body;
  if (show_dashboard_link) body += "<p><a href='/'>&larr; all nodes</a></p>\n";
  body += "<p>Node <b id='location'>" + HtmlEscape(location) + "</b>: " +
          std::to_string(records.size()) + " transfers recorded. Times are the site's local time.</p>\n";

  const PlotSeries rows{"rows-plot", "Rows moved per transfer", "rows moved",
                        [](const TransferRecord& r) -> std::optional<double> {
                          // A missing count leaves a gap in the points; returning 0 would draw a
                          // transfer that moved nothing.
                          if (!r.rows_moved) return std::nullopt;
                          return static_cast<double>(*r.rows_moved);
                        },
                        Rows};
  const PlotSeries duration{"duration-plot", "Duration per transfer", "duration (seconds)",
                            [](const TransferRecord& r) { return r.Duration(); }, Seconds};
  body += RenderPlot(records, rows);
  body += RenderPlot(records, duration);

  body += "<table id='transfers' class='qcs_table'><thead><tr><th>started</th><th>ended</th>"
          "<th>duration</th><th>account</th><th>source</th><th>result</th><th>rows moved</th>"
          "<th>tables</th><th>outcome</th></tr></thead>\n<tbody>\n";
  // The records come oldest first, as the charts' line needs them, so the reverse walk puts the
  // newest on top.
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    const TransferRecord& r = *it;
    const std::string status = TransferStatus(r);
    std::string result = HtmlEscape(status);
    if (r.failure != FailureKind::None) result += " (" + HtmlEscape(FailureKindName(r.failure)) + ")";
    body += "<tr class='transfer " + status + "'><td>" + HtmlEscape(FormatLocalTime(r.started)) +
            "</td><td>" + (r.ended ? HtmlEscape(FormatLocalTime(*r.ended)) : "&mdash;") +
            "</td><td>" + (r.Duration() ? HtmlEscape(FormatDuration(*r.Duration())) : "&mdash;") +
            "</td><td>" + HtmlEscape(r.account) + "</td><td class='source'>" +
            HtmlEscape(TransferSourceName(r.source)) + "</td><td class='result'>" + result +
            "</td><td>" + (r.rows_moved ? std::to_string(*r.rows_moved) : "&mdash;") + "</td><td>" +
            HtmlEscape(TablesText(r)) + "</td><td class='" + OutcomeClass(r) + "'>" +
            HtmlEscape(r.outcome) + "</td></tr>\n";
  }
  // The colspan matches the header's nine columns and must follow when a column is added or
  // removed.
  if (records.empty()) body += "<tr><td colspan='9'>No transfer recorded yet.</td></tr>\n";
  body += "</tbody></table>\n";
  return body;
}

}  // namespace quay
