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
#include <string_view>
#include <vector>

namespace quay {

class SiteClient {
 public:
  struct Options {
    std::string site;      // "https://host:port" or "http://127.0.0.1:port"
    std::string user;
    std::string password;
    std::string ca_cert;   // verify the site with this certificate instead of the system's
    bool allow_insecure_http = false;
    int stall_seconds = 60;  // a request that moves nothing this long is given up
  };

  explicit SiteClient(Options options);
  ~SiteClient();
  SiteClient(const SiteClient&) = delete;
  SiteClient& operator=(const SiteClient&) = delete;

  // Calls `method` with `input`; on success *output holds the method's outputs. On failure
  // *error says why (the HTTP status and the site's reason, or the network's).
  [[nodiscard]] bool Call(const std::string& method, const nlohmann::json& input,
                          nlohmann::json* output, std::string* error);

  // One request of any other route (the site transport's). `verb` is GET, POST or PUT;
  // `target` the path and query; `headers` extra "Name: value" lines. True when an answer
  // came, whatever its status: *status and *body hold it. False when none did (the network,
  // or an address refused as for Call), with *error saying why. A request that moves no byte
  // for `stall_seconds` is given up.
  struct Answer {
    long status = 0;
    std::string body;
  };
  [[nodiscard]] bool Request(const char* verb, const std::string& target,
                             const std::vector<std::string>& headers, std::string_view body,
                             Answer* answer, std::string* error);

  // The site's reason in a refusal's JSON body ({"error": …}), else the body itself.
  static std::string RefusalReason(const std::string& body);

  const Options& options() const { return options_; }
  // Bytes the requests of this client put on the wire as bodies, so far.
  int64_t body_bytes_sent() const { return body_bytes_sent_; }

 private:
  struct Handle;
  // One request; a transfer that moves nothing for `stall_seconds` (0: no limit) is given up.
  bool Perform(const char* verb, const std::string& target,
               const std::vector<std::string>& headers, std::string_view body,
               int stall_seconds, Answer* answer, std::string* error);
  // Checks the site's address for a request; false with *error set when it cannot be used.
  bool CheckAddress(std::string* error) const;

  Options options_;
  std::unique_ptr<Handle> handle_;
  int64_t body_bytes_sent_ = 0;
};

}  // namespace quay
