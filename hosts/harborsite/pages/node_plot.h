// NodePlot: one chart of a node's transfers over time as inline SVG, drawn on the server so
// the page needs no script: a point per successful transfer joined by a line, a red cross at
// the foot of the chart per failed one, labelled axes. The time axis is marked at round times
// of the site's local time, to the second, the minute or the day as the span of the transfers
// needs, and no two marks read alike. Every text in it is escaped. Pure function; any thread
// (it reads the process's time zone).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hosts/harborsite/history/transfer_record.h"

namespace quay {

struct PlotSeries {
  std::string id;       // the svg element's id
  std::string title;    // shown above the chart
  std::string y_label;  // the vertical axis's label
  // The plotted value of a successful transfer (nothing: the transfer is left out).
  std::function<std::optional<double>(const TransferRecord&)> value;
  // How a value reads in a point's tooltip and on the axis.
  std::function<std::string(double)> format;
};

// `records` oldest first; running transfers are left out.
std::string RenderPlot(const std::vector<TransferRecord>& records, const PlotSeries& series);

}  // namespace quay
