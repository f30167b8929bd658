// SiteServer: the central site's HTTP(S) front: the JSON API that drives Harborgate by name,
// and the transfer page.
//
//   POST /api/<Method>         JSON in arguments -> JSON outputs (ApiBridge), after AccessPolicy
//   GET  /transfer?location=L  opens a transfer, shows its error or its summary table, and how
//                              the node runs its side
//   /transfer/schema, /transfer/upload…  the site transport's files (UploadRoutes)
//   GET  /healthz              200 "ok" or 503 (SiteHealth), the one route without a login:
//                              a load balancer asks it
//   the dashboard, the node pages, the history API and the metrics (DashboardRoutes)
// Every transfer driven through the API is recorded in the site's history (TransferRecorder).
// Every request needs HTTP Basic credentials of an account (checked against the accounts as
// the file holds them now, see SiteAccounts; 401 otherwise, 429 while wrong
// passwords keep the account or address locked, see SiteLogin); a request outside the
// account's rights gets 403. Credentials and the announced body size are checked from the
// headers before any body is read (413 above ConnectionLimits::max_body_bytes). Connections
// are served within ConnectionLimits (GuardedServer). The server owns its HTTP listener; Stop() may
// be called from any thread (a signal handler's helper thread, a test).
#pragma once

#include <memory>
#include <semaphore>
#include <string>

#include "component/dispatch.h"
#include "hosts/harborsite/api/api_bridge.h"
#include "hosts/harborsite/api/site_health.h"
#include "hosts/harborsite/api/transfer_recorder.h"
#include "hosts/harborsite/api/upload_routes.h"
#include "hosts/harborsite/auth/access_policy.h"
#include "hosts/harborsite/auth/account_store.h"
#include "hosts/harborsite/auth/site_accounts.h"
#include "hosts/harborsite/auth/site_login.h"
#include "hosts/harborsite/history/history_config.h"
#include "hosts/harborsite/http/connection_limits.h"
#include "hosts/harborsite/pages/dashboard_routes.h"
#include "shared/status.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}

namespace quay {

class SiteServer {
 public:
  struct Options {
    std::string host = "127.0.0.1";
    int port = 8080;  // 0: any free port (see port())
    std::string tls_cert;
    std::string tls_key;
    ConnectionLimits limits;
  };

  SiteServer(AccountStore accounts, Ref<IDispatch> gate);
  ~SiteServer();

  // Reads the accounts again from `path` whenever it changes (see SiteAccounts); before Bind.
  void FollowAccounts(const std::string& path) { accounts_.Follow(path); }

  // Records transfers in the history at `connect` and serves it; before Bind. Without it, or
  // with an empty `connect`, nothing is recorded and the history's pages answer `error`.
  void UseHistory(const HistoryConfig& config, std::u16string connect, std::string error);

  // Shares the open transfers, their owners and uploads with the other hosts of the site
  // through the central database at `connect` (site.conf's state = central); before Bind.
  void ShareState(std::u16string connect);

  // Binds the listening socket; an error when it cannot.
  Status Bind(const Options& options);
  int port() const { return port_; }
  // The address the kernel reports for the bound socket: «127.0.0.1:8080», «[::1]:8080».
  const std::string& address() const { return address_; }
  // Serves until Stop(). Returns false when the listener failed.
  [[nodiscard]] bool Serve();
  void Stop();
  // Stops taking connections and answers /healthz with 503; the calls in flight (imports
  // among them) run to their end before Serve returns. Any thread.
  void Drain();

 private:
  void Routes();
  // POST /api/METHOD: runs the component's method with the body's in arguments.
  void ApiCall(const std::string& account, const httplib::Request& req, httplib::Response& res);
  // GET /transfer?location=L: what a transfer of L would carry and how the node runs it.
  void TransferPage(const std::string& account, const httplib::Request& req,
                    httplib::Response& res);
  // Runs one method for `account` through the policy and the bridge; false with `res`
  // filled on refusal.
  bool Call(const std::string& account, const std::string& method, nlohmann::json input,
            nlohmann::json* output, httplib::Response& res);
  // The account of the request's credentials, or "" with `res` filled (401 or 429).
  std::string Login(const httplib::Request& req, httplib::Response& res);
  // Runs before a body is read: refuses a request without a login or with a body over the
  // limit. True when `res` holds the refusal.
  bool RefuseEarly(const httplib::Request& req, httplib::Response& res);

  SiteAccounts accounts_;
  ApiBridge bridge_;
  AccessPolicy policy_;
  SiteLogin logins_;
  std::unique_ptr<TransferRecorder> recorder_;
  std::unique_ptr<DashboardRoutes> dashboard_;
  std::unique_ptr<UploadRoutes> uploads_;
  std::unique_ptr<std::counting_semaphore<>> import_turns_;  // ConnectionLimits::max_imports
  SiteHealth health_{SiteHealth::ProbeCentralDatabase};
  size_t max_body_bytes_ = 0;
  std::u16string shared_state_;  // the central database's connect, when the state is shared
  std::unique_ptr<httplib::Server> http_;
  std::string scheme_ = "http";
  std::string host_;
  int port_ = 0;
  std::string address_;
};

// True for 127.0.0.0/8, ::1 and "localhost".
bool IsLoopbackHost(const std::string& host);

}  // namespace quay
