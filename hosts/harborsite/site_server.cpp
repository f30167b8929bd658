#include "hosts/harborsite/site_server.h"

#include <malloc.h>

#include <httplib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <sstream>

#include "hosts/harborsite/http/guarded_connection.h"
#include "hosts/harborsite/http/guarded_server.h"
#include "hosts/harborsite/http/listen_address.h"
#include "hosts/harborsite/pages/transfer_page.h"
#include "shared/text.h"

namespace quay {
namespace {

// One of the host's turns to import, given back when it ends.
class ImportTurn {
 public:
  explicit ImportTurn(std::counting_semaphore<>& turns) : turns_(turns) { turns_.acquire(); }
  ~ImportTurn() { turns_.release(); }
  ImportTurn(const ImportTurn&) = delete;
  ImportTurn& operator=(const ImportTurn&) = delete;

 private:
  std::counting_semaphore<>& turns_;
};

}  // namespace

bool IsLoopbackHost(const std::string& host) {
  return host == "localhost" || host == "::1" || host == "[::1]" || host.rfind("127.", 0) == 0;
}

SiteServer::SiteServer(AccountStore accounts, Ref<IDispatch> gate)
    : accounts_(std::move(accounts)),
      bridge_(std::move(gate)),
      policy_(accounts_),
      logins_(accounts_) {
  UseHistory(HistoryConfig(), u"", "the transfer history is not kept by this host");
}

void SiteServer::UseHistory(const HistoryConfig& config, std::u16string connect,
                            std::string error) {
  recorder_ = std::make_unique<TransferRecorder>(
      connect.empty() ? nullptr : std::make_unique<HistoryStore>(connect), bridge_);
  if (!shared_state_.empty()) recorder_->ShareWithOtherHosts();
  dashboard_ = std::make_unique<DashboardRoutes>(accounts_, config, std::move(connect),
                                                 std::move(error));
}

void SiteServer::ShareState(std::u16string connect) {
  shared_state_ = std::move(connect);
  policy_.UseCentral(std::make_unique<CentralStore>(shared_state_));
  logins_.UseCentral(std::make_unique<CentralStore>(shared_state_));
  recorder_->ShareWithOtherHosts();
}

SiteServer::~SiteServer() { Stop(); }

Status SiteServer::Bind(const Options& options) {
  std::function<void()> widen_backlog;
  if (!options.tls_cert.empty() || !options.tls_key.empty()) {
    auto tls = std::make_unique<GuardedServer<httplib::SSLServer>>(
        options.limits, options.tls_cert.c_str(), options.tls_key.c_str());
    widen_backlog = [server = tls.get()] { server->WidenBacklog(); };
    if (!tls->is_valid()) {
      return Status::Error("cannot use the TLS certificate " + options.tls_cert + " and key " +
                           options.tls_key);
    }
    http_ = std::move(tls);
    scheme_ = "https";
  } else {
    auto plain = std::make_unique<GuardedServer<httplib::Server>>(options.limits);
    widen_backlog = [server = plain.get()] { server->WidenBacklog(); };
    http_ = std::move(plain);
  }
  host_ = options.host;
  // An answer's headers and body go out in separate writes: without this, the body waits for
  // the client's delayed acknowledgement of the headers (tens of milliseconds a request).
  http_->set_tcp_nodelay(true);
  max_body_bytes_ = options.limits.max_body_bytes;
  import_turns_ = std::make_unique<std::counting_semaphore<>>(
      static_cast<std::ptrdiff_t>(options.limits.max_imports));
  uploads_ = std::make_unique<UploadRoutes>(
      policy_, UploadLimits::FromEnvironment(options.limits.max_body_bytes));
  if (!shared_state_.empty()) {
    uploads_->store().UseCentral(std::make_unique<CentralStore>(shared_state_));
  }
  Routes();
  // The last socket the library tried is the bound one: it tries each address in turn.
  int socket = -1;
  http_->set_socket_options([&socket](socket_t s) {
    SetExclusiveListenOptions(s);
    socket = s;
  });
  errno = 0;
  port_ = options.port == 0 ? http_->bind_to_any_port(options.host.c_str())
                            : (http_->bind_to_port(options.host.c_str(), options.port)
                                   ? options.port
                                   : -1);
  if (port_ <= 0) {
    std::string error = "cannot listen on " + options.host + ":" + std::to_string(options.port);
    if (errno != 0) error += std::string(": ") + std::strerror(errno);
    return Status::Error(std::move(error));
  }
  widen_backlog();
  address_ = BoundAddressText(socket);
  if (address_.empty()) address_ = options.host + ":" + std::to_string(port_);
  return Status::Ok();
}

bool SiteServer::Serve() { return http_ && http_->listen_after_bind(); }

void SiteServer::Stop() {
  if (http_) http_->stop();
}

void SiteServer::Drain() {
  health_.StartDraining();
  Stop();
}

std::string SiteServer::Login(const httplib::Request& req, httplib::Response& res) {
  accounts_.Refresh();
  const SiteLogin::Result login =
      logins_.Check(req.get_header_value("Authorization"), req.remote_addr);
  switch (login.outcome) {
    case SiteLogin::Outcome::Ok:
      return login.account;
    case SiteLogin::Outcome::Throttled:
      res.set_header("Retry-After", std::to_string(login.retry_after.count()));
      Refuse(res, 429,
             "too many failed logins; try again in " + std::to_string(login.retry_after.count()) +
                 " s");
      return {};
    case SiteLogin::Outcome::Refused:
      break;
  }
  res.set_header("WWW-Authenticate", "Basic realm=\"Quay central site\", charset=\"UTF-8\"");
  Refuse(res, 401, "a valid login is required");
  return {};
}

bool SiteServer::RefuseEarly(const httplib::Request& req, httplib::Response& res) {
  // The health check carries no login and no body; it tells nothing but "ok" or why not.
  if (req.path == "/healthz" && req.method == "GET") return false;
  const std::string length_text = req.get_header_value("Content-Length");
  unsigned long long length = 0;
  const char* end = length_text.data() + length_text.size();
  const bool length_ok =
      length_text.empty() || std::from_chars(length_text.data(), end, length).ptr == end;
  const bool has_body = req.has_header("Transfer-Encoding") || length > 0 || !length_ok;
  bool refused = true;
  if (Login(req, res).empty()) {
    // res holds the refusal
  } else if (!length_ok) {
    Refuse(res, 400, "the Content-Length is not a number");
  } else if (length > max_body_bytes_) {
    Refuse(res, 413,
           "the request body may hold at most " + std::to_string(max_body_bytes_) + " bytes");
  } else {
    refused = false;
  }
  GuardedConnection* connection = GuardedConnection::Current();
  if (!refused) {
    if (connection) connection->BeginBody();
    return false;
  }
  if (has_body) {
    // The body stays unread: the connection ends after this answer.
    res.set_header("Connection", "close");
    if (connection) connection->CloseAfterResponse();
  }
  return true;
}

void SiteServer::Routes() {
  http_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    return RefuseEarly(req, res) ? httplib::Server::HandlerResponse::Handled
                                 : httplib::Server::HandlerResponse::Unhandled;
  });
  // A body without a length (chunked) is only found too large while it is read; httplib then
  // answers 400, which becomes 413 here.
  http_->set_error_handler(
      httplib::Server::HandlerWithResponse([this](const httplib::Request&, httplib::Response& res) {
        GuardedConnection* connection = GuardedConnection::Current();
        if (!connection || !connection->body_over_limit()) {
          return httplib::Server::HandlerResponse::Unhandled;
        }
        Refuse(res, 413,
               "the request body may hold at most " + std::to_string(max_body_bytes_) + " bytes");
        res.set_header("Connection", "close");
        connection->CloseAfterResponse();
        return httplib::Server::HandlerResponse::Handled;
      }));
  // A client that waits for "100 Continue" hears the refusal before it sends the body.
  http_->set_expect_100_continue_handler(
      [this](const httplib::Request& req, httplib::Response& res) {
        return RefuseEarly(req, res) ? res.status : 100;
      });

  // The routes that need a login; each entry gets the account it logged in as.
  struct Route {
    bool post;
    const char* pattern;
    void (SiteServer::*answer)(const std::string& account, const httplib::Request& req,
                               httplib::Response& res);
  };
  static constexpr Route kRoutes[] = {
      {true, R"(/api/([A-Za-z]+))", &SiteServer::ApiCall},
      {false, "/transfer", &SiteServer::TransferPage},
  };
  for (const Route& route : kRoutes) {
    auto handler = [this, route](const httplib::Request& req, httplib::Response& res) {
      const std::string account = Login(req, res);
      if (!account.empty()) (this->*route.answer)(account, req, res);
    };
    if (route.post) {
      http_->Post(route.pattern, handler);
    } else {
      http_->Get(route.pattern, handler);
    }
  }
  // A load balancer asks without an account; the answer says only ok, draining or unavailable.
  http_->Get("/healthz", [this](const httplib::Request&, httplib::Response& res) {
    const SiteHealth::Answer answer = health_.Check();
    res.status = answer.status;
    res.set_content(answer.text + "\n", "text/plain; charset=utf-8");
  });
  auto login = [this](const httplib::Request& req, httplib::Response& res) {
    return Login(req, res);
  };
  uploads_->Register(*http_, login);
  dashboard_->Register(*http_, login);
}

bool SiteServer::Call(const std::string& account, const std::string& method,
                      nlohmann::json input, nlohmann::json* output, httplib::Response& res) {
  const MethodDesc* desc = bridge_.Find(method);
  if (!desc) {
    Refuse(res, 404, "no method " + method);
    return false;
  }
  const std::string name(desc->name.begin(), desc->name.end());  // the method's own spelling
  std::string reason;
  const bool takes_user =
      std::any_of(desc->params.begin(), desc->params.end(),
                  [](const ParamDesc& p) { return p.IsIn() && p.name == u"strUser"; });
  if (input.is_object() && !policy_.Admit(account, name, takes_user, input, &reason)) {
    Refuse(res, 403, reason);
    return false;
  }
  const Status called = bridge_.Call(name, input, output);
  if (called.ok()) {
    policy_.Record(account, name, input, *output);
    return true;
  }
  Refuse(res, called.IsNotFound() ? 404 : called.IsInvalidArgument() ? 400 : 500,
         called.message());
  return false;
}

void SiteServer::ApiCall(const std::string& account, const httplib::Request& req,
                         httplib::Response& res) {
  nlohmann::json input = nlohmann::json::parse(req.body.empty() ? "{}" : req.body, nullptr,
                                               /*allow_exceptions=*/false);
  if (input.is_discarded() || !input.is_object()) {
    Refuse(res, 400, "the body must be a JSON object of the method's in arguments");
    return;
  }
  nlohmann::json output;
  const std::string method = req.matches[1];
  // An import waits for its turn before it takes its upload: the host holds database
  // sessions for no more imports than it runs at once.
  const bool import = LowerAscii(FromUtf8(method)) == u"parsedatatostore";
  std::optional<ImportTurn> turn;
  if (import) turn.emplace(*import_turns_);
  // A node given the site transport: its upload goes into place now, and stays there,
  // locked, until its import ends.
  std::unique_ptr<ImportHold> upload_in_place;
  UploadRoutes::Travel travel;
  if (import && !uploads_->BeforeImport(account, input, &upload_in_place, res, &travel)) {
    return;
  }
  TransferRecorder::Watched watched = recorder_->Watch(account, method, input);
  watched.transport = travel.transport;
  watched.wire_bytes = travel.wire_bytes;
  if (Call(account, method, std::move(input), &output, res)) {
    recorder_->Record(watched, output);
    res.set_content(output.dump(), "application/json");
  }
  // An import's freed memory goes back to the system, so the site returns to its
  // resting size between transfers.
  if (method == "ParseDataToStore") malloc_trim(0);
}

void SiteServer::TransferPage(const std::string& account, const httplib::Request& req,
                              httplib::Response& res) {
  TransferPageView view;
  view.location = req.get_param_value("location");
  view.account = account;
  nlohmann::json opened;
  if (!Call(account, "InitialSchema", {{"strLocation", view.location}, {"strUser", ""}}, &opened,
            res)) {
    return;
  }
  const int32_t cookie = opened.value("p_nCookie", -1);
  nlohmann::json error, html;
  Call(account, "GetError", {{"nCookie", cookie}}, &error, res);
  Call(account, "GetInnerHtml", {{"nCookie", cookie}}, &html, res);
  // The page only shows what a transfer would carry; the node opens its own.
  nlohmann::json ignored;
  Call(account, "ClearCookie", {{"nCookieId", cookie}}, &ignored, res);
  res.status = 200;
  view.error = error.value("pVal", std::string());
  view.summary_html = html.value("pVal", std::string());
  view.site = scheme_ + "://" + req.get_header_value("Host");
  res.set_content(RenderTransferPage(view), "text/html; charset=utf-8");
}

}  // namespace quay
