/*
 * Builds the whole metrics page as one string from the history's per-outcome totals and per-node
 * summaries. Totals arrive split by node and outcome, so the first counter is printed straight
 * from them, while rows and import times are first folded into one Node per location. The format
 * wants the samples of one metric kept together, hence a separate loop over the nodes for each
 * metric.
 */
#include "hosts/harborsite/history/metrics_text.h"

#include <cstdio>

#include "shared/db/value.h"

namespace quay {
namespace {

std::string Number(double v) { return ShortestDouble(v); }

}  // namespace

// Escapes in one pass, so a backslash added for a quote is not escaped again: a"b becomes a\"b.
std::string PrometheusLabel(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

std::string RenderMetrics(const std::vector<HistoryStore::Totals>& totals,
                          const std::map<std::string, HistoryStore::NodeSummary>& summaries) {
  std::string text =
      "# HELP quay_transfers_total Transfers that ended, by node and outcome.\n"
      "# TYPE quay_transfers_total counter\n";
  for (const HistoryStore::Totals& t : totals) {
    const std::string outcome = t.failure == FailureKind::None ? "success" : FailureKindName(t.failure);
    text += "quay_transfers_total{location=\"" + PrometheusLabel(t.location) + "\",outcome=\"" +
            outcome + "\"} " + std::to_string(t.transfers) + "\n";
  }

  // Per node: rows moved by its successes, and its imports' durations over every outcome.
  struct Node {
    int64_t rows = 0;
    int64_t imports = 0;
    double seconds = 0;
    std::vector<int64_t> buckets = std::vector<int64_t>(HistoryStore::kImportBucketCount, 0);
  };
  std::map<std::string, Node> nodes;
  for (const HistoryStore::Totals& t : totals) {
    // The first sight of a location creates a zeroed Node, so a node with nothing but failures
    // still reports 0 rows moved.
    Node& n = nodes[t.location];
    if (t.failure == FailureKind::None) n.rows += t.rows_moved;
    n.imports += t.imports;
    n.seconds += t.import_seconds;
    // Bounded by both sizes: a shorter bucket list leaves the remaining counts as they were.
    for (size_t i = 0; i < t.buckets.size() && i < n.buckets.size(); ++i) n.buckets[i] += t.buckets[i];
  }
  text += "# HELP quay_rows_moved_total Rows moved into the central database by successful transfers.\n"
          "# TYPE quay_rows_moved_total counter\n";
  for (const auto& [location, n] : nodes) {
    text += "quay_rows_moved_total{location=\"" + PrometheusLabel(location) + "\"} " +
            std::to_string(n.rows) + "\n";
  }
  text += "# HELP quay_import_duration_seconds How long the central import of a data file took.\n"
          "# TYPE quay_import_duration_seconds histogram\n";
  for (const auto& [location, n] : nodes) {
    const std::string label = "location=\"" + PrometheusLabel(location) + "\"";
    for (size_t i = 0; i < HistoryStore::kImportBucketCount; ++i) {
      // The counts are printed as summed, with no running total made here. Since `le` means "at
      // most", the buckets in Totals have to be cumulative already.
      text += "quay_import_duration_seconds_bucket{" + label + ",le=\"" +
              Number(HistoryStore::kImportBuckets[i]) + "\"} " + std::to_string(n.buckets[i]) + "\n";
    }
    // The +Inf bucket and the _count below must be equal in a histogram, so both print `imports`.
    text += "quay_import_duration_seconds_bucket{" + label + ",le=\"+Inf\"} " +
            std::to_string(n.imports) + "\n";
    text += "quay_import_duration_seconds_sum{" + label + "} " + Number(n.seconds) + "\n";
    text += "quay_import_duration_seconds_count{" + label + "} " + std::to_string(n.imports) + "\n";
  }
  text += "# HELP quay_last_success_timestamp_seconds When the node's last successful transfer ended.\n"
          "# TYPE quay_last_success_timestamp_seconds gauge\n";
  for (const auto& [location, s] : summaries) {
    // A node without a finished success gets no sample; a 0 would read as a success in 1970.
    if (!s.last_success || !s.last_success->ended) continue;
    char value[32];
    std::snprintf(value, sizeof value, "%.3f", *s.last_success->ended);
    text += "quay_last_success_timestamp_seconds{location=\"" + PrometheusLabel(location) +
            "\"} " + value + "\n";
  }
  return text;
}

}  // namespace quay
