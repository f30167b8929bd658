/*
 * Draws transfer records as one inline SVG figure, built up in a single string. Finished transfers
 * become points, a failure being a point without a value. The ranges of time and value are taken
 * from those points, and the axes, line and marks are then placed through the same two scaling
 * functions. Later elements paint over earlier ones, so the marks come last.
 */
#include "hosts/harborsite/node_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "hosts/harborsite/html.h"
#include "hosts/harborsite/site_time.h"

namespace quay {
namespace {

// In pixels. The margins hold the axis labels; 642 by 172 remain for the plot (760 - 78 - 40 and
// 240 - 16 - 52).
constexpr double kWidth = 760, kHeight = 240;
constexpr double kLeft = 78, kRight = 40, kTop = 16, kBottom = 52;

std::string Num(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", v);
  return text;
}

// A round step that splits `span` into about `parts` pieces: 1, 2 or 5 times a power of ten.
double NiceStep(double span, int parts) {
  // The span must be above zero, since log10 of 0 is not finite. A span of 730 in 4 parts gives
  // raw 182.5 and power 100: 100 is too small, so the step is 200.
  const double raw = span / parts;
  const double power = std::pow(10, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0}) {
    if (raw <= m * power) return m * power;
  }
  // Reached when raw is above five times the power: raw 70 has power 10 and gets 100.
  return 10 * power;
}

}  // namespace

std::string RenderPlot(const std::vector<TransferRecord>& records, const PlotSeries& series) {
  struct Point {
    double t;
    std::optional<double> v;  // none: a failure
    // Points into the caller's records, which stay in place for the whole call.
    const TransferRecord* record;
  };
  std::vector<Point> points;
  for (const TransferRecord& r : records) {
    if (!r.Finished()) continue;
    if (r.Succeeded()) {
      // A success for which the series has no value is left out, not drawn as zero.
      if (const auto v = series.value(r)) points.push_back({r.started, v, &r});
    } else {
      points.push_back({r.started, std::nullopt, &r});
    }
  }
  std::string svg = "<figure class='plot'><figcaption>" + HtmlEscape(series.title) +
                    "</figcaption>\n<svg id='" + HtmlEscape(series.id) +
                    "' xmlns='http://www.w3.org/2000/svg' width='" + Num(kWidth) +
                    "' height='" + Num(kHeight) + "' viewBox='0 0 " + Num(kWidth) + " " +
                    Num(kHeight) + "' role='img' aria-label='" + HtmlEscape(series.title) + "'>\n";
  const double plot_w = kWidth - kLeft - kRight, plot_h = kHeight - kTop - kBottom;
  svg += "<rect x='" + Num(kLeft) + "' y='" + Num(kTop) + "' width='" + Num(plot_w) +
         "' height='" + Num(plot_h) + "' fill='#fafafa' stroke='#999'/>\n";
  if (points.empty()) {
    svg += "<text x='" + Num(kLeft + plot_w / 2) + "' y='" + Num(kTop + plot_h / 2) +
           "' text-anchor='middle' fill='#666'>no transfers yet</text>\n</svg></figure>\n";
    return svg;
  }

  double t0 = points.front().t, t1 = points.front().t, vmax = 0;
  for (const Point& p : points) {
    t0 = std::min(t0, p.t);
    t1 = std::max(t1, p.t);
    if (p.v) vmax = std::max(vmax, *p.v);
  }
  // Also keeps the divisor in x() above zero: a single transfer gets a span of 60 seconds and
  // lands in the middle, at 399.
  if (t1 - t0 < 60) {  // a single moment still gets a readable span
    t0 -= 30;
    t1 += 30;
  }
  const double step = NiceStep(vmax > 0 ? vmax : 1, 4);
  // The first multiple of step at or above vmax: 730 with step 200 gives 800. With vmax 0 the step
  // is 0.5 and so is vtop, which keeps y() from dividing by zero.
  const double vtop = std::max(step, std::ceil(vmax / step) * step);
  auto x = [&](double t) { return kLeft + 10 + (t - t0) / (t1 - t0) * (plot_w - 20); };
  // SVG counts y downwards, so 0 falls on the bottom edge (188) and vtop on the top edge (16).
  auto y = [&](double v) { return kTop + plot_h - v / vtop * plot_h; };

  // The vertical axis: grid lines at round values.
  for (double v = 0; v <= vtop + step / 2; v += step) {
    // The half step in the loop's bound absorbs rounding from the repeated addition, so the top
    // line is still drawn.
    svg += "<line x1='" + Num(kLeft) + "' x2='" + Num(kLeft + plot_w) + "' y1='" + Num(y(v)) +
           "' y2='" + Num(y(v)) + "' stroke='#e2e2e2'/><text class='ytick' x='" +
           Num(kLeft - 6) + "' y='" + Num(y(v) + 4) + "' text-anchor='end' font-size='11'>" +
           HtmlEscape(series.format(v)) + "</text>\n";
  }
  // The time axis: local midnights over a long span (at most about eight of them), five
  // evenly spread times over a short one.
  std::vector<std::pair<double, std::string>> ticks;
  if (t1 - t0 >= 3 * 86400) {
    // Days between ticks: a span of 20 days gives 2.5, rounded up to 3. The loop steps from
    // midnight to midnight because a day with a clock change does not last 86400 seconds.
    const int every = static_cast<int>(std::ceil((t1 - t0) / 86400 / 8));
    for (double t = NextLocalMidnight(t0); t <= t1;) {
      ticks.emplace_back(t, FormatLocalDate(t));
      for (int i = 0; i < every; ++i) t = NextLocalMidnight(t);
    }
  } else {
    for (int i = 0; i <= 4; ++i) {
      const double t = t0 + (t1 - t0) * i / 4;
      ticks.emplace_back(t, FormatLocalTime(t).substr(5, 11));
    }
  }
  for (const auto& [t, label] : ticks) {
    svg += "<line x1='" + Num(x(t)) + "' x2='" + Num(x(t)) + "' y1='" + Num(kTop + plot_h) +
           "' y2='" + Num(kTop + plot_h + 4) + "' stroke='#999'/><text class='xtick' x='" +
           Num(x(t)) + "' y='" + Num(kTop + plot_h + 16) + "' text-anchor='middle' font-size='11'>" +
           HtmlEscape(label) + "</text>\n";
  }
  svg += "<text class='axis-label' x='" + Num(kLeft + plot_w / 2) + "' y='" +
         Num(kHeight - 8) + "' text-anchor='middle' font-size='12'>" +
         HtmlEscape("time of the transfer's start (" + LocalZoneName(t1) + ")") + "</text>\n";
  svg += "<text class='axis-label' transform='translate(16 " + Num(kTop + plot_h / 2) +
         ") rotate(-90)' text-anchor='middle' font-size='12'>" + HtmlEscape(series.y_label) +
         "</text>\n";

  std::string line;
  // The line joins points in the order of the records and passes over failures, so the successes
  // on either side of one are joined directly.
  for (const Point& p : points) {
    if (p.v) line += (line.empty() ? "" : " ") + Num(x(p.t)) + "," + Num(y(*p.v));
  }
  if (!line.empty()) {
    svg += "<polyline fill='none' stroke='#3a6ea5' stroke-width='1.5' points='" + line + "'/>\n";
  }
  for (const Point& p : points) {
    const std::string when = FormatLocalTime(p.t);
    if (p.v) {
      svg += "<circle class='point' cx='" + Num(x(p.t)) + "' cy='" + Num(y(*p.v)) +
             "' r='4' fill='#3a6ea5'><title>" +
             HtmlEscape(when + ": " + series.format(*p.v)) + "</title></circle>\n";
    } else {
      // A failure has no value to place it by, so its cross stands at a fixed height, 8 pixels
      // above the time axis.
      const double cx = x(p.t), cy = kTop + plot_h - 8;
      svg += "<g class='failure'><path d='M" + Num(cx - 5) + "," + Num(cy - 5) + " L" +
             Num(cx + 5) + "," + Num(cy + 5) + " M" + Num(cx - 5) + "," + Num(cy + 5) + " L" +
             Num(cx + 5) + "," + Num(cy - 5) + "' stroke='#c0392b' stroke-width='2.5'/><title>" +
             HtmlEscape(when + ": failed: " + p.record->outcome) + "</title></g>\n";
    }
  }
  svg += "</svg></figure>\n";
  return svg;
}

}  // namespace quay
