// SiteClient: the node's side of the central site's JSON API (harborsite's POST /api/<Method>).
//
// Each Call is one HTTPS (or, on loopback, HTTP) request with HTTP Basic credentials, through
// one libcurl handle kept for the client's life so the connection is reused. Plain HTTP to a
// host other than loopback is refused unless allowed explicitly: the password would cross the
// network in the clear. One thread at a time.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace quay {

class SiteClient {
 public:
  struct Options {
    std::string site;      // "https://host:port" or "http://127.0.0.1:port"
    std::string user;
    std::string password;
    std::string ca_cert;   // verify the site with this certificate instead of the system's
    bool allow_insecure_http = false;
  };

  explicit SiteClient(Options options);
  ~SiteClient();
  SiteClient(const SiteClient&) = delete;
  SiteClient& operator=(const SiteClient&) = delete;

  // Calls `method` with `input`; on success *output holds the method's outputs. On failure
  // *error says why (the HTTP status and the site's reason, or the network's).
  [[nodiscard]] bool Call(const std::string& method, const nlohmann::json& input,
                          nlohmann::json* output, std::string* error);

 private:
  struct Handle;
  Options options_;
  std::unique_ptr<Handle> handle_;
};

}  // namespace quay
