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

#include "hosts/harborsite/history/history_config.h"
#include "hosts/harborsite/http/route_login.h"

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
  // The routes, each for the account the request logged in as.
  void Home(const std::string& account, const httplib::Request& req,
            httplib::Response& res) const;
  void AdminDashboard(const std::string& account, const httplib::Request& req,
                      httplib::Response& res) const;
  void NodePage(const std::string& account, const httplib::Request& req,
                httplib::Response& res) const;
  void HistoryApi(const std::string& account, const httplib::Request& req,
                  httplib::Response& res) const;
  void Metrics(const std::string& account, const httplib::Request& req,
               httplib::Response& res) const;

  // The dashboard page, for an account known to be an administrator.
  void Dashboard(const std::string& account, const httplib::Request& req,
                 httplib::Response& res) const;
  // Answers 503 and returns false when the history cannot be reached.
  bool Available(httplib::Response& res) const;
  // Logs a failed read of the history and answers 503.
  static void Failed(httplib::Response& res, const std::string& error);

  const SiteAccounts& accounts_;
  HistoryConfig config_;
  std::u16string history_connect_;
  std::string history_error_;
};

}  // namespace quay
