/*
 * Turns node names and history summaries into the HTML table of the dashboard. BuildNodeRows
 * derives each node's state and lateness, ParseDashboardQuery reduces the request's parameters to
 * known words, and RenderDashboard counts, filters, sorts and writes the rows. The state words and
 * column keys tie these steps together: the same strings serve as row states, query values and CSS
 * class names, so a change to one must be made throughout.
 */
#include "hosts/harborsite/pages/dashboard_view.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "hosts/harborsite/history/site_time.h"
#include "hosts/harborsite/pages/html.h"

namespace quay {
namespace {

// A transfer that has not ended this long after its start has been dropped by the component.
constexpr double kOpenLifetimeSeconds = 30 * 60;

// The states BuildNodeRows can assign, also offered as filters. Late is not among them: it is a
// flag of its own that can go with any of these.
const char* const kStates[] = {"ok", "failed", "running", "unfinished", "never"};

// The key is the value of the sort parameter, which Compare must know too.
struct Column {
  const char* key;
  const char* heading;
};
// The order must match the cells RenderDashboard writes for each row, and the number of columns
// its colspan of 6.
const Column kColumns[] = {
    {"location", "node"},          {"state", "status"},
    {"success", "last success"},   {"failure", "last failure"},
    {"rows", "rows moved (last success)"}, {"duration", "duration (last success)"},
};

// Holds only a query, so the browser stays on the path it is on, be it / or /dashboard. The
// ampersands are escaped because the result goes into an href attribute.
std::string Link(const DashboardQuery& q) {
  return "?sort=" + UrlEncode(q.sort) + "&amp;order=" + (q.descending ? "desc" : "asc") +
         "&amp;status=" + UrlEncode(q.status);
}

bool Passes(const NodeRow& row, const std::string& status) {
  if (status == "all") return true;
  if (status == "late") return row.late;
  return row.state == status;
}

// Rows without a value sort after those with one, whatever the order.
template <typename T>
int CompareOptional(const std::optional<T>& a, const std::optional<T>& b) {
  // Gives -1, 0 or 1 for two values, but 2 or -2 when just one is missing, which tells the sort
  // not to reverse the result.
  if (a && b) return *a < *b ? -1 : (*b < *a ? 1 : 0);
  return a ? -2 : (b ? 2 : 0);
}

int Compare(const NodeRow& a, const NodeRow& b, const std::string& sort) {
  if (sort == "state") {
    // Late nodes first among equal states, so the worst stand together.
    const auto key = [](const NodeRow& r) { return r.state + (r.late ? "0" : "1"); };
    const int c = key(a).compare(key(b));
    // Reduced to -1, 0 or 1 because string compare may return any number, and a 2 or -2 would be
    // taken for a missing value.
    return (c > 0) - (c < 0);
  }
  if (sort == "location") return (a.location > b.location) - (a.location < b.location);
  if (sort == "success") return CompareOptional(a.last_success, b.last_success);
  if (sort == "failure") return CompareOptional(a.last_failure, b.last_failure);
  if (sort == "rows") return CompareOptional(a.rows_moved, b.rows_moved);
  if (sort == "duration") return CompareOptional(a.duration, b.duration);
  // Equal for a key not handled above; the sort then falls back to the location.
  return 0;
}

// The content is inserted as it is, so callers must escape any text in it first.
std::string Cell(const std::string& cls, const std::string& html) {
  return "<td class='" + cls + "'>" + html + "</td>";
}

std::string OneLine(const std::string& text) {
  std::string out;
  for (char c : text) out += (c == '\n' || c == '\r') ? ' ' : c;
  return out;
}

}  // namespace

// The set merges both sources without duplicates: a node with no history yet gets a row, and so
// does one that has history but has left the server file.
std::vector<NodeRow> BuildNodeRows(const std::vector<std::string>& nodes,
                                   const std::map<std::string, HistoryStore::NodeSummary>& history,
                                   double now, double late_after_seconds) {
  std::set<std::string> names(nodes.begin(), nodes.end());
  for (const auto& [location, summary] : history) names.insert(location);
  std::vector<NodeRow> rows;
  for (const std::string& name : names) {
    NodeRow row;
    row.location = name;
    row.state = "never";
    if (const auto it = history.find(name); it != history.end()) {
      const HistoryStore::NodeSummary& s = it->second;
      if (s.last) {
        if (!s.last->Finished()) {
          // Started 29 minutes ago without an end is running, 31 minutes ago unfinished; exactly
          // 30 still counts as running.
          row.state = now - s.last->started <= kOpenLifetimeSeconds ? "running" : "unfinished";
        } else {
          row.state = s.last->Succeeded() ? "ok" : "failed";
        }
      }
      // Taken apart from the state above: a node whose latest transfer failed still shows its
      // earlier success.
      if (s.last_success) {
        row.last_success = s.last_success->ended;
        row.rows_moved = s.last_success->rows_moved;
        row.duration = s.last_success->Duration();
      }
      if (s.last_failure) {
        // A failure without an end time is shown at its start.
        row.last_failure = s.last_failure->ended.value_or(s.last_failure->started);
        row.last_failure_text = s.last_failure->outcome;
        row.last_failure_kind = FailureKindName(s.last_failure->failure);
      }
    }
    // A node that never succeeded is late, even during its first transfer. The limit itself is
    // still in time: with 93600 seconds, lateness begins just above 26 hours.
    row.late = !row.last_success || now - *row.last_success > late_after_seconds;
    rows.push_back(std::move(row));
  }
  return rows;
}

// A word that is not known leaves the member as DashboardQuery sets it, so a mistyped link still
// gives a page.
DashboardQuery ParseDashboardQuery(const std::string& sort, const std::string& order,
                                   const std::string& status) {
  DashboardQuery q;
  for (const Column& c : kColumns) {
    if (sort == c.key) q.sort = sort;
  }
  q.descending = order == "desc";
  if (status == "late" || std::find(std::begin(kStates), std::end(kStates), status) != std::end(kStates)) {
    q.status = status;
  }
  return q;
}

// Takes the rows by value, since it removes and reorders them.
std::string RenderDashboard(std::vector<NodeRow> rows, const DashboardQuery& query,
                            double late_after_hours, const std::string& account) {
  std::string body = "<p>Signed in as <b>" + HtmlEscape(account) +
                     "</b> (administrator). Times are the site's local time.</p>\n";
  // Filters, with how many nodes each would show.
  body += "<nav id='filters'>Show: ";
  std::vector<std::string> filters = {"all"};
  filters.insert(filters.end(), std::begin(kStates), std::end(kStates));
  filters.emplace_back("late");
  for (const std::string& f : filters) {
    // Counted before the rows are filtered below, or the other filters would show too few. A late
    // node counts under its state and under late.
    const auto n = std::count_if(rows.begin(), rows.end(),
                                 [&](const NodeRow& r) { return Passes(r, f); });
    DashboardQuery link = query;
    link.status = f;
    const std::string label = HtmlEscape(f) + " (" + std::to_string(n) + ")";
    body += f == query.status ? "<b class='filter current'>" + label + "</b> "
                              : "<a class='filter' href='" + Link(link) + "'>" + label + "</a> ";
  }
  body += "</nav>\n";

  rows.erase(std::remove_if(rows.begin(), rows.end(),
                            [&](const NodeRow& r) { return !Passes(r, query.status); }),
             rows.end());
  // Ties are settled by location, ascending even when the order is descending.
  std::stable_sort(rows.begin(), rows.end(), [&](const NodeRow& a, const NodeRow& b) {
    int c = Compare(a, b, query.sort);
    if (c == -2 || c == 2) return c < 0;  // missing values last in both orders
    if (query.descending) c = -c;
    if (c != 0) return c < 0;
    return a.location < b.location;
  });

  body += "<table id='nodes' class='qcs_table'><thead><tr>";
  for (const Column& c : kColumns) {
    DashboardQuery link = query;
    link.sort = c.key;
    // The current column's link reverses its order; any other column starts ascending.
    link.descending = query.sort == c.key && !query.descending;
    const std::string arrow =
        query.sort == c.key ? (query.descending ? " &#9660;" : " &#9650;") : "";
    body += "<th class='col-" + std::string(c.key) + "'><a href='" + Link(link) + "'>" +
            HtmlEscape(c.heading) + "</a>" + arrow + "</th>";
  }
  body += "</tr></thead>\n<tbody>\n";
  for (const NodeRow& r : rows) {
    body += "<tr class='node state-" + HtmlEscape(r.state) + (r.late ? " late" : "") +
            "' data-location='" + HtmlEscape(r.location) + "'>";
    body += Cell("location", "<a href='/node/" + UrlEncode(r.location) + "'>" +
                                 HtmlEscape(r.location) + "</a>");
    std::string state = "<span class='state'>" + HtmlEscape(r.state) + "</span>";
    if (r.late) {
      char hours[32];
      // %g drops needless zeros: 26 prints as 26 and 1.5 as 1.5.
      std::snprintf(hours, sizeof hours, "%g", late_after_hours);
      state += " <span class='late-mark' title='no successful transfer within " +
               std::string(hours) + " h'>&#9888; late</span>";
    }
    body += Cell("state", state);
    body += Cell("success", r.last_success ? HtmlEscape(FormatLocalTime(*r.last_success)) : "&mdash;");
    std::string failure = "&mdash;";
    if (r.last_failure) {
      // The error text is made one line and then escaped, as it comes from the transfer's record.
      failure = HtmlEscape(FormatLocalTime(*r.last_failure)) + " <span class='kind'>(" +
                HtmlEscape(r.last_failure_kind) + ")</span><div class='error'>" +
                HtmlEscape(OneLine(r.last_failure_text)) + "</div>";
    }
    body += Cell("failure", failure);
    body += Cell("rows", r.rows_moved ? std::to_string(*r.rows_moved) : "&mdash;");
    body += Cell("duration", r.duration ? HtmlEscape(FormatDuration(*r.duration)) : "&mdash;");
    body += "</tr>\n";
  }
  if (rows.empty()) body += "<tr><td colspan='6'>No node in this view.</td></tr>\n";
  body += "</tbody></table>\n<p><a href='/metrics'>metrics</a> &middot; "
          "<a href='/api/history'>history (JSON)</a></p>\n";
  return body;
}

}  // namespace quay
