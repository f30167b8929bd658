#include "hosts/harborsite/site_server.h"

#include <malloc.h>

#include <httplib.h>

#include <algorithm>
#include <sstream>

namespace quay {
namespace {

std::string Base64Decode(const std::string& in) {
  static const std::string chars =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  int bits = 0, value = 0;
  for (char c : in) {
    if (c == '=') break;
    const size_t d = chars.find(c);
    if (d == std::string::npos) return {};
    value = (value << 6) | static_cast<int>(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((value >> bits) & 0xFF));
    }
  }
  return out;
}

std::string Html(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string Page(const std::string& title, const std::string& body) {
  return "<!DOCTYPE html>\n<html><head><meta charset='utf-8'><title>" + Html(title) +
         "</title><style>body{font-family:sans-serif;margin:2em}"
         ".qcs_table{border-collapse:collapse}.qcs_table td,.qcs_table th{border:1px solid #999;"
         "padding:.3em .6em}pre{background:#f4f4f4;padding:.6em}.error{color:#a00;"
         "white-space:pre-wrap}</style></head><body><h1>" +
         Html(title) + "</h1>\n" + body + "\n</body></html>\n";
}

void Refuse(httplib::Response& res, int status, const std::string& reason) {
  res.status = status;
  res.set_content(nlohmann::json{{"error", reason}}.dump(), "application/json");
}

}  // namespace

bool IsLoopbackHost(const std::string& host) {
  return host == "localhost" || host == "::1" || host == "[::1]" || host.rfind("127.", 0) == 0;
}

SiteServer::SiteServer(AccountStore accounts, Ref<IDispatch> gate)
    : accounts_(std::move(accounts)), bridge_(std::move(gate)), policy_(accounts_) {}

SiteServer::~SiteServer() { Stop(); }

bool SiteServer::Bind(const Options& options, std::string& error) {
  if (!options.tls_cert.empty() || !options.tls_key.empty()) {
    auto tls = std::make_unique<httplib::SSLServer>(options.tls_cert.c_str(),
                                                    options.tls_key.c_str());
    if (!tls->is_valid()) {
      error = "cannot use the TLS certificate " + options.tls_cert + " and key " +
              options.tls_key;
      return false;
    }
    http_ = std::move(tls);
    scheme_ = "https";
  } else {
    http_ = std::make_unique<httplib::Server>();
  }
  host_ = options.host;
  Routes();
  port_ = options.port == 0 ? http_->bind_to_any_port(options.host.c_str())
                            : (http_->bind_to_port(options.host.c_str(), options.port)
                                   ? options.port
                                   : -1);
  if (port_ <= 0) {
    error = "cannot listen on " + options.host + ":" + std::to_string(options.port);
    return false;
  }
  return true;
}

bool SiteServer::Serve() { return http_ && http_->listen_after_bind(); }

void SiteServer::Stop() {
  if (http_) http_->stop();
}

void SiteServer::Routes() {
  // Answers 401 and returns "" unless the request carries a valid account's credentials.
  auto login = [this](const httplib::Request& req, httplib::Response& res) -> std::string {
    const std::string header = req.get_header_value("Authorization");
    if (header.rfind("Basic ", 0) == 0) {
      const std::string pair = Base64Decode(header.substr(6));
      const size_t colon = pair.find(':');
      if (colon != std::string::npos &&
          accounts_.Verify(pair.substr(0, colon), pair.substr(colon + 1))) {
        return pair.substr(0, colon);
      }
    }
    res.set_header("WWW-Authenticate", "Basic realm=\"Quay central site\", charset=\"UTF-8\"");
    Refuse(res, 401, "a valid login is required");
    return {};
  };

  // Runs one method for `account` through the policy and the bridge; fills `res` on refusal.
  auto call = [this](const std::string& account, const std::string& method, nlohmann::json input,
                     nlohmann::json* output, httplib::Response& res) {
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
    switch (bridge_.Call(name, input, output, &reason)) {
      case ApiBridge::Status::Ok:
        policy_.Record(account, name, input, *output);
        return true;
      case ApiBridge::Status::UnknownMethod:
        Refuse(res, 404, reason);
        return false;
      case ApiBridge::Status::BadArguments:
        Refuse(res, 400, reason);
        return false;
      case ApiBridge::Status::CallFailed:
        Refuse(res, 500, reason);
        return false;
    }
    return false;
  };

  http_->Post(R"(/api/([A-Za-z]+))", [=, this](const httplib::Request& req, httplib::Response& res) {
    const std::string account = login(req, res);
    if (account.empty()) return;
    nlohmann::json input = nlohmann::json::parse(req.body.empty() ? "{}" : req.body, nullptr,
                                                 /*allow_exceptions=*/false);
    if (input.is_discarded() || !input.is_object()) {
      Refuse(res, 400, "the body must be a JSON object of the method's in arguments");
      return;
    }
    nlohmann::json output;
    const std::string method = req.matches[1];
    if (call(account, method, std::move(input), &output, res)) {
      res.set_content(output.dump(), "application/json");
    }
    // An import's freed memory goes back to the system, so the site returns to its
    // resting size between transfers.
    if (method == "ParseDataToStore") malloc_trim(0);
  });

  http_->Get("/", [=, this](const httplib::Request& req, httplib::Response& res) {
    const std::string account = login(req, res);
    if (account.empty()) return;
    std::string body = "<p>Signed in as <b>" + Html(account) + "</b>.</p>\n<ul>\n";
    const auto& all = accounts_.accounts();
    if (auto it = all.find(account); it != all.end()) {
      for (const std::string& location : it->second.locations) {
        body += "<li><a href='/transfer?location=" + httplib::detail::encode_query_param(location) + "'>" +
                Html(location) + "</a></li>\n";
      }
    }
    res.set_content(Page("Quay central site", body + "</ul>"), "text/html; charset=utf-8");
  });

  http_->Get("/transfer", [=, this](const httplib::Request& req, httplib::Response& res) {
    const std::string account = login(req, res);
    if (account.empty()) return;
    const std::string location = req.get_param_value("location");
    nlohmann::json opened;
    if (!call(account, "InitialSchema", {{"strLocation", location}, {"strUser", ""}}, &opened,
              res)) {
      return;
    }
    const int32_t cookie = opened.value("p_nCookie", -1);
    nlohmann::json error, html;
    call(account, "GetError", {{"nCookie", cookie}}, &error, res);
    call(account, "GetInnerHtml", {{"nCookie", cookie}}, &html, res);
    // The page only shows what a transfer would carry; the node opens its own.
    nlohmann::json ignored;
    call(account, "ClearCookie", {{"nCookieId", cookie}}, &ignored, res);
    res.status = 200;

    const std::string error_text = error.value("pVal", std::string());
    std::string body = "<p>Location <b id='location'>" + Html(location) + "</b></p>\n";
    if (!error_text.empty()) {
      body += "<p class='error' id='error'>" + Html(error_text) + "</p>\n";
    } else {
      // The summary table comes from the component, which escapes every name in it.
      body += "<div id='summary'>" + html.value("pVal", std::string()) + "</div>\n";
      const std::string site = scheme_ + "://" + req.get_header_value("Host");
      body += "<p>At the node, run:</p>\n<pre id='command'>ferrylink sync --site " + Html(site) +
              " --location '" + Html(location) + "' --user '" + Html(account) +
              "' --password-file FILE</pre>\n";
    }
    res.set_content(Page("Transfer", body), "text/html; charset=utf-8");
  });
}

}  // namespace quay
