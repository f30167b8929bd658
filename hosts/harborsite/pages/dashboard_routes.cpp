/*
 * Answers the history routes, from login to finished page. Register puts the same login step
 * before every handler; the usual path from there is the account's rights, the parameters, whether
 * the history can be reached, then a store read and the rendering. A helper that refuses has
 * already written the answer, so a handler must return at once when one reports failure. Handlers
 * are const and keep their working data in locals.
 */
#include "hosts/harborsite/pages/dashboard_routes.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include <iostream>
#include <mutex>

#include "hosts/harborsite/auth/site_accounts.h"
#include "hosts/harborsite/history/history_json.h"
#include "hosts/harborsite/history/history_store.h"
#include "hosts/harborsite/history/metrics_text.h"
#include "hosts/harborsite/history/site_time.h"
#include "hosts/harborsite/pages/dashboard_view.h"
#include "hosts/harborsite/pages/html.h"
#include "hosts/harborsite/pages/node_page.h"
#include "hosts/harborsite/pages/style_sheets.h"
#include "server/server_file.h"
#include "shared/text.h"

namespace quay {
namespace {

// The node page charts at most this many of a node's latest transfers; the history API answers
// with at most this many of the latest that match.
constexpr int kNodePageTransfers = 500;
constexpr int kApiTransfers = 10000;

// The nodes of the server file, read afresh so that a node added since the start shows.
std::vector<std::string> ServerFileNodes() {
  // A server file that cannot be read gives an empty list and its error is dropped; the dashboard
  // then still shows the nodes that have history.
  ServerFile server;
  std::u16string error;
  std::vector<std::string> names;
  if (server.ReadServerFile(kServerFilePath, error) != 0) return names;
  for (const auto& [name, node] : server.nodes()) names.push_back(ToUtf8(name));
  return names;
}

// "" or a date: false with a 400 answer when it is neither.
bool Since(const httplib::Request& req, httplib::Response& res, std::optional<double>* since) {
  // A missing parameter reads as empty text, which leaves *since as the caller had it.
  const std::string text = req.get_param_value("since");
  if (text.empty()) return true;
  *since = ParseLocalTime(text);
  if (!*since) {
    Refuse(res, 400, "since must be a local date YYYY-MM-DD, optionally with HH:MM[:SS]");
    return false;
  }
  return true;
}

}  // namespace

// Keeps only a reference to the accounts, so they must outlive this object.
DashboardRoutes::DashboardRoutes(const SiteAccounts& accounts, HistoryConfig config,
                                 std::u16string history_connect, std::string history_error)
    : accounts_(accounts),
      config_(config),
      history_connect_(std::move(history_connect)),
      history_error_(std::move(history_error)) {}

// The handlers capture this, so the object must stay alive and in place for as long as http can
// call them.
void DashboardRoutes::Register(httplib::Server& http, Login login) const {
  // Every page and answer here needs a login; each entry gets the account it logged in as.
  struct Route {
    const char* pattern;
    void (DashboardRoutes::*answer)(const std::string& account, const httplib::Request& req,
                                    httplib::Response& res) const;
  };
  // The group in the node pattern becomes req.matches[1]; it takes slashes too, so a location may
  // contain them.
  static constexpr Route kRoutes[] = {
      {"/", &DashboardRoutes::Home},
      {"/dashboard", &DashboardRoutes::AdminDashboard},
      {R"(/node/(.+))", &DashboardRoutes::NodePage},
      {"/api/history", &DashboardRoutes::HistoryApi},
      {"/metrics", &DashboardRoutes::Metrics},
  };
  for (const Route& route : kRoutes) {
    http.Get(route.pattern, [this, login, route](const httplib::Request& req,
                                                 httplib::Response& res) {
      const std::string account = login(req, res);
      // An empty account means login has already answered; running the handler would write over
      // that answer.
      if (!account.empty()) (this->*route.answer)(account, req, res);
    });
  }
}

// Has to pass before a HistoryStore is made, which needs the connect text. The client is sent
// history_error_ word for word, unlike in Failed.
bool DashboardRoutes::Available(httplib::Response& res) const {
  if (!history_connect_.empty()) return true;
  Refuse(res, 503, history_error_);
  return false;
}

// The detail goes to the log alone and the client gets a fixed sentence, so the store's own
// messages stay out of the answer.
void DashboardRoutes::Failed(httplib::Response& res, const std::string& error) {
  std::cerr << "harborsite: " << error << std::endl;
  Refuse(res, 503, "the transfer history cannot be read now");
}

// The list for other accounts is built from the accounts alone, so it is served even while the
// history cannot be reached.
void DashboardRoutes::Home(const std::string& account, const httplib::Request& req,
                           httplib::Response& res) const {
  if (accounts_.IsAdmin(account)) return Dashboard(account, req, res);
  std::string body = "<p>Signed in as <b>" + HtmlEscape(account) + "</b>.</p>\n<ul>\n";
  // Holding the shared pointer keeps this version of the accounts alive while all and it refer
  // into it, even if a newer one takes its place.
  const std::shared_ptr<const AccountStore> accounts = accounts_.Current();
  const auto& all = accounts->accounts();
  // An account gone from the store since its login gets the page with an empty list.
  if (auto it = all.find(account); it != all.end()) {
    for (const std::string& location : it->second.locations) {
      body += "<li><a href='/transfer?location=" + UrlEncode(location) + "'>" +
              HtmlEscape(location) + "</a> &middot; <a href='/node/" + UrlEncode(location) +
              "'>history</a></li>\n";
    }
  }
  res.set_content(HtmlPage("Quay central site", body + "</ul>"), "text/html; charset=utf-8");
}

void DashboardRoutes::AdminDashboard(const std::string& account, const httplib::Request& req,
                                     httplib::Response& res) const {
  if (!accounts_.IsAdmin(account)) {
    return Refuse(res, 403, "account " + account + " is no administrator");
  }
  Dashboard(account, req, res);
}

// Does not check the account itself: Home and AdminDashboard both do so before they call it.
void DashboardRoutes::Dashboard(const std::string& account, const httplib::Request& req,
                                httplib::Response& res) const {
  if (!Available(res)) return;
  HistoryStore store(history_connect_);
  std::map<std::string, HistoryStore::NodeSummary> summaries;
  if (const Status read = store.Summaries(&summaries); !read.ok()) {
    return Failed(res, read.message());
  }
  const DashboardQuery query = ParseDashboardQuery(
      req.get_param_value("sort"), req.get_param_value("order"), req.get_param_value("status"));
  // One clock reading serves all rows, so they are judged at the same moment. The limit is turned
  // from hours into seconds: 26 becomes 93600.
  std::vector<NodeRow> rows = BuildNodeRows(ServerFileNodes(), summaries, EpochNow(),
                                            config_.late_after_hours * 3600);
  res.set_content(
      HtmlPage("Quay transfers",
               RenderDashboard(std::move(rows), query, config_.late_after_hours, account),
               kDashboardCss),
      "text/html; charset=utf-8");
}

void DashboardRoutes::NodePage(const std::string& account, const httplib::Request& req,
                               httplib::Response& res) const {
  const std::string location = req.matches[1];
  // Comes before the other checks, so an account without the right gets 403 whatever its date says
  // and whether or not the history can be reached.
  if (!accounts_.MayRead(account, location)) {
    return Refuse(res, 403, "account " + account + " may not read location " + location);
  }
  HistoryStore::Filter filter;
  filter.location = location;
  filter.limit = kNodePageTransfers;
  // Stops at the first check that fails, so only one answer is written: a bad date gives 400 even
  // when the history is unreachable.
  if (!Since(req, res, &filter.since) || !Available(res)) return;
  HistoryStore store(history_connect_);
  std::vector<TransferRecord> records;
  if (const Status read = store.List(filter, &records); !read.ok()) {
    return Failed(res, read.message());
  }
  res.set_content(HtmlPage("Node " + location,
                           RenderNodePage(location, records, accounts_.IsAdmin(account)),
                           kNodePageCss),
                  "text/html; charset=utf-8");
}

// Three cases: a named location is checked and filtered by; without one, an administrator's filter
// stays open and any other account's is narrowed to its own locations.
void DashboardRoutes::HistoryApi(const std::string& account, const httplib::Request& req,
                                 httplib::Response& res) const {
  HistoryStore::Filter filter;
  filter.limit = kApiTransfers;
  // Tests presence, not content: an empty location parameter still counts as a named location and
  // goes through MayRead.
  if (req.has_param("location")) {
    filter.location = req.get_param_value("location");
    if (!accounts_.MayRead(account, *filter.location)) {
      return Refuse(res, 403, "account " + account + " may not read location " + *filter.location);
    }
  } else if (!accounts_.IsAdmin(account)) {
    const std::shared_ptr<const AccountStore> accounts = accounts_.Current();
    const auto& all = accounts->accounts();
    const auto it = all.find(account);
    // Assigned even when the account is no longer there, then as an empty set; leaving the field
    // alone is what the administrator's case does.
    filter.locations = it == all.end() ? std::set<std::string>() : it->second.locations;
  }
  if (!Since(req, res, &filter.since) || !Available(res)) return;
  HistoryStore store(history_connect_);
  std::vector<TransferRecord> records;
  if (const Status read = store.List(filter, &records); !read.ok()) {
    return Failed(res, read.message());
  }
  nlohmann::json out = nlohmann::json::array();
  for (const TransferRecord& r : records) out.push_back(HistoryJson(r));
  // By default dump throws on text that is not valid UTF-8. With replace the bad bytes become
  // U+FFFD, so one such record does not cost the whole answer.
  res.set_content(out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                  "application/json");
}

void DashboardRoutes::Metrics(const std::string& account, const httplib::Request&,
                              httplib::Response& res) const {
  if (!Available(res)) return;
  HistoryStore store(history_connect_);
  std::vector<HistoryStore::Totals> totals;
  std::map<std::string, HistoryStore::NodeSummary> summaries;
  // The second read runs only if the first succeeded, so read holds the first error.
  Status read = store.CountTotals(&totals);
  if (read.ok()) read = store.Summaries(&summaries);
  if (!read.ok()) return Failed(res, read.message());
  // Neither read takes a filter, so what the account may not read is removed here, from both
  // results, before anything is rendered.
  if (!accounts_.IsAdmin(account)) {
    std::erase_if(totals, [&](const HistoryStore::Totals& t) {
      return !accounts_.MayRead(account, t.location);
    });
    std::erase_if(summaries, [&](const auto& entry) {
      return !accounts_.MayRead(account, entry.first);
    });
  }
  res.set_content(RenderMetrics(totals, summaries), "text/plain; version=0.0.4; charset=utf-8");
}

}  // namespace quay
