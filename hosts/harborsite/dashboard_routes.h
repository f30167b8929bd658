// DashboardRoutes: the site's pages and answers about its transfer history.
//
//   GET /                  administrators: the dashboard; other accounts: their locations
//   GET /dashboard         the dashboard (administrators only)
//   GET /node/LOCATION     the node's charts and transfers (?since=DATE)
//   GET /api/history       the history as JSON (?location=L&since=DATE; the latest 10,000)
//   GET /metrics           Prometheus text exposition
// Every route needs a login; an administrator reads every node, any other account only the
// locations it may transfer (403 otherwise; its history and metrics hold only those). Each
// request opens its own HistoryStore, so request threads share nothing but the accounts
// (SiteAccounts) and the read-only settings.
#pragma once

#include <functional>
#include <string>

#include "hosts/harborsite/history_config.h"
#include "hosts/harborsite/route_login.h"

namespace quay {

class SiteAccounts;

class DashboardRoutes {
 public:
  // Answers 401 and returns "" unless the request carries a valid login.
  using Login = RouteLogin;

  // `history_connect` empty: the history cannot be reached, and `history_error` says why.
  DashboardRoutes(const SiteAccounts& accounts, HistoryConfig config,
                  std::u16string history_connect, std::string history_error);

  void Register(httplib::Server& http, Login login) const;

 private:
  const SiteAccounts& accounts_;
  HistoryConfig config_;
  std::u16string history_connect_;
  std::string history_error_;
};

}  // namespace quay
