// The site's metrics in the Prometheus text exposition format (version 0.0.4):
//   quay_transfers_total{location,outcome}         counter, outcome "success" or a failure kind
//   quay_rows_moved_total{location}                counter, rows of successful transfers
//   quay_import_duration_seconds{location}         histogram of ParseDataToStore's time
//   quay_last_success_timestamp_seconds{location}  gauge, the end of the last success
// Label values are escaped as the format asks (backslash, double quote, line feed).
// Pure function; any thread.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "hosts/harborsite/history/history_store.h"

namespace quay {

std::string RenderMetrics(const std::vector<HistoryStore::Totals>& totals,
                          const std::map<std::string, HistoryStore::NodeSummary>& summaries);

// A label value as the format writes it between its double quotes.
std::string PrometheusLabel(const std::string& value);

}  // namespace quay
