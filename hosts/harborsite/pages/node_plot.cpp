#include "hosts/harborsite/pages/node_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <set>
#include <utility>

#include "hosts/harborsite/history/site_time.h"
#include "hosts/harborsite/pages/html.h"

namespace quay {
namespace {

constexpr double kWidth = 760, kHeight = 240;
constexpr double kLeft = 78, kRight = 40, kTop = 16, kBottom = 52;

std::string Num(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", v);
  return text;
}

// A round step that splits `span` into about `parts` pieces: 1, 2 or 5 times a power of ten.
double NiceStep(double span, int parts) {
  const double raw = span / parts;
  const double power = std::pow(10, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0}) {
    if (raw <= m * power) return m * power;
  }
  return 10 * power;
}

// The steps the time axis is marked in below a day, finest first, and whether a mark reads to
// the second (a step under a minute) or to the minute.
struct TimeStep {
  double seconds;
  bool with_seconds;
};
constexpr TimeStep kTimeSteps[] = {
    {1, true},     {2, true},     {5, true},     {10, true},    {15, true},    {30, true},
    {60, false},   {120, false},  {300, false},  {600, false},  {900, false},  {1800, false},
    {3600, false}, {7200, false}, {10800, false}, {21600, false}, {43200, false},
};
// At most this many marks below a day's step, so that "12-17 16:31:30" labels keep apart.
constexpr int kMaxTimeTicks = 6;
// Over a span a day's step is taken for, at most about this many midnights are marked.
constexpr int kMaxDayTicks = 8;

// The local time zone's offset from UTC at `t`, in seconds.
double LocalOffset(double t) {
  const time_t at = static_cast<time_t>(std::floor(t));
  tm local{};
  localtime_r(&at, &local);
  return static_cast<double>(local.tm_gmtoff);
}

// The times from `t0` to `t1` that are whole multiples of `step` in local time (16:30, 16:40,
// ...), or nothing when there would be more than `max` of them.
std::vector<double> StepTimes(double t0, double t1, double step, int max) {
  const double offset = LocalOffset(t0);
  const double first = std::ceil((t0 + offset) / step), last = std::floor((t1 + offset) / step);
  if (last - first + 1 > max) return {};
  std::vector<double> times;
  for (double n = first; n <= last; ++n) times.push_back(n * step - offset);
  return times;
}

// The marks of the time axis over [t0, t1] and their labels, no two alike. Below a day's
// step: marks at round local times, the finest step that gives at most kMaxTimeTicks of them,
// read to the second or the minute as the step needs; the date ("12-17 ") leads the first
// label when every mark falls on one day, and every label when they do not. Over a longer
// span: local midnights, their dates.
std::vector<std::pair<double, std::string>> TimeTicks(double t0, double t1) {
  std::vector<std::pair<double, std::string>> ticks;
  for (const TimeStep& step : kTimeSteps) {
    const std::vector<double> times = StepTimes(t0, t1, step.seconds, kMaxTimeTicks);
    if (times.empty()) continue;
    const bool one_day = FormatLocalDate(times.front()) == FormatLocalDate(times.back());
    // A local hour that repeats when the clocks go back would be marked twice with one time:
    // the second mark is left out.
    std::set<std::string> marked;
    for (const double t : times) {
      const std::string full = FormatLocalTime(t);  // "2026-12-17 16:31:30"
      if (!marked.insert(full).second) continue;
      std::string label = full.substr(11, step.with_seconds ? 8 : 5);
      if (ticks.empty() || !one_day) label = full.substr(5, 6) + label;
      ticks.emplace_back(t, std::move(label));
    }
    return ticks;
  }
  const int every = static_cast<int>(std::ceil((t1 - t0) / 86400 / kMaxDayTicks));
  for (double t = NextLocalMidnight(t0); t <= t1;) {
    ticks.emplace_back(t, FormatLocalDate(t));
    for (int i = 0; i < every; ++i) t = NextLocalMidnight(t);
  }
  return ticks;
}

}  // namespace

std::string RenderPlot(const std::vector<TransferRecord>& records, const PlotSeries& series) {
  struct Point {
    double t;
    std::optional<double> v;  // none: a failure
    const TransferRecord* record;
  };
  std::vector<Point> points;
  for (const TransferRecord& r : records) {
    if (!r.Finished()) continue;
    if (r.Succeeded()) {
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
  if (t1 - t0 < 60) {  // a single moment still gets a readable span
    t0 -= 30;
    t1 += 30;
  }
  const double step = NiceStep(vmax > 0 ? vmax : 1, 4);
  const double vtop = std::max(step, std::ceil(vmax / step) * step);
  auto x = [&](double t) { return kLeft + 10 + (t - t0) / (t1 - t0) * (plot_w - 20); };
  auto y = [&](double v) { return kTop + plot_h - v / vtop * plot_h; };

  // The vertical axis: grid lines at round values.
  for (double v = 0; v <= vtop + step / 2; v += step) {
    svg += "<line x1='" + Num(kLeft) + "' x2='" + Num(kLeft + plot_w) + "' y1='" + Num(y(v)) +
           "' y2='" + Num(y(v)) + "' stroke='#e2e2e2'/><text class='ytick' x='" +
           Num(kLeft - 6) + "' y='" + Num(y(v) + 4) + "' text-anchor='end' font-size='11'>" +
           HtmlEscape(series.format(v)) + "</text>\n";
  }
  // The time axis.
  for (const auto& [t, label] : TimeTicks(t0, t1)) {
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
