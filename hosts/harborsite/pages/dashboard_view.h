// The dashboard: one row per node with the state of its transfers, built from the history's
// summaries and the server file's nodes, sorted and filtered as the page's links ask, and
// rendered as plain HTML (links for sorting and filtering, no script). Every value is escaped.
// Pure functions; any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "hosts/harborsite/history/history_store.h"

namespace quay {

// "ok", "failed", "running", "unfinished" (began long ago and never ended), "never".
struct NodeRow {
  std::string location;
  std::string state;
  bool late = false;  // no successful transfer within the configured period
  std::optional<double> last_success;
  std::optional<double> last_failure;
  std::string last_failure_text;
  std::string last_failure_kind;
  std::optional<int64_t> rows_moved;  // of the last successful transfer
  std::optional<double> duration;     // of the last successful transfer
};

std::vector<NodeRow> BuildNodeRows(const std::vector<std::string>& nodes,
                                   const std::map<std::string, HistoryStore::NodeSummary>& history,
                                   double now, double late_after_seconds);

// What the page's links ask for: ?sort=COLUMN&order=asc|desc&status=STATE|late|all.
struct DashboardQuery {
  std::string sort = "location";  // location, state, success, failure, rows, duration
  bool descending = false;
  std::string status = "all";
};

// Unknown values fall back to the defaults.
DashboardQuery ParseDashboardQuery(const std::string& sort, const std::string& order,
                                   const std::string& status);

// The page's body.
std::string RenderDashboard(std::vector<NodeRow> rows, const DashboardQuery& query,
                            double late_after_hours, const std::string& account);

}  // namespace quay
