// Input: the first byte chooses what the rest is: (0) a `since` date as the history API and
// quayctl history take it, (1) the lines of history.conf, (2) the dashboard's sort, order and
// status parameters (separated by zero bytes), rendered over a fixed set of nodes.
#include <cstdlib>
#include <sstream>
#include <string>

#include "hosts/harborsite/history/history_config.h"
#include "hosts/harborsite/history/site_time.h"
#include "hosts/harborsite/pages/dashboard_view.h"
#include "hosts/harborsite/pages/html.h"

namespace {

std::vector<quay::NodeRow> Rows() {
  std::vector<quay::NodeRow> rows(3);
  rows[0] = {"a<b>", "ok", false, 1.0e9, std::nullopt, "", "", 5, 2.0};
  rows[1] = {"c&d", "failed", true, std::nullopt, 1.1e9, "error:<i>x</i>\n", "import", {}, {}};
  rows[2] = {"e'f", "never", true, {}, {}, "", "", {}, {}};
  return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      (void)quay::ParseLocalTime(text);
      break;
    case 1: {
      std::istringstream in(text);
      quay::HistoryConfig config;
      const quay::Status parsed = config.Parse(in, "history.conf");
      if (parsed.ok()) {
        if (!(config.late_after_hours > 0)) std::abort();
      } else if (parsed.message().empty()) {
        std::abort();
      }
      break;
    }
    default: {
      std::string parts[3];
      size_t part = 0;
      for (char c : text) {
        if (c == '\0') {
          if (++part == 3) break;
        } else {
          parts[part] += c;
        }
      }
      const quay::DashboardQuery query = quay::ParseDashboardQuery(parts[0], parts[1], parts[2]);
      const std::string html = quay::RenderDashboard(Rows(), query, 24, parts[0]);
      // The account's name and the nodes' names and texts reach the page escaped.
      if (html.find("a<b>") != std::string::npos || html.find("<i>x") != std::string::npos) std::abort();
      if (html.find("Signed in as <b>" + quay::HtmlEscape(parts[0]) + "</b>") == std::string::npos) {
        std::abort();
      }
      break;
    }
  }
  return 0;
}
