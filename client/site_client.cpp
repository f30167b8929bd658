/*
 * Carries the node's HTTP requests to the central site and collects the answers. Request and Call
 * both go through Perform, which checks the address, sets up the shared libcurl handle afresh and
 * blocks until the transfer ends. Perform's result only says whether an answer came: Request
 * passes the status on to its caller, while Call also demands status 200 and a JSON object. The
 * handle and the count of sent body bytes serve every request of a client, so requests must follow
 * one another.
 */
#include "client/site_client.h"

#include <curl/curl.h>

namespace quay {
namespace {

// libcurl may hand over one answer in several pieces, so each is appended. Returning any other
// count than was offered would make libcurl abort the transfer.
size_t Collect(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

bool IsLoopbackUrl(const std::string& url) {
  const size_t start = url.find("://");
  if (start == std::string::npos) return false;
  const std::string rest = url.substr(start + 3);
  return rest.rfind("127.", 0) == 0 || rest.rfind("localhost", 0) == 0 ||
         rest.rfind("[::1]", 0) == 0;
}

}  // namespace

// Kept out of the header so that its users need no curl headers. `curl` is null when libcurl could
// not start; CheckAddress tests for that before a request uses it.
struct SiteClient::Handle {
  CURL* curl = curl_easy_init();
  ~Handle() {
    if (curl) curl_easy_cleanup(curl);
  }
};

SiteClient::SiteClient(Options options)
    : options_(std::move(options)), handle_(std::make_unique<Handle>()) {
  while (!options_.site.empty() && options_.site.back() == '/') options_.site.pop_back();
}

// Defined here, where Handle is complete, because the unique_ptr member has to delete it.
SiteClient::~SiteClient() = default;

bool SiteClient::CheckAddress(std::string* error) const {
  if (!handle_->curl) {
    *error = "cannot start the HTTP client";
    return false;
  }
  const bool https = options_.site.rfind("https://", 0) == 0;
  if (!https && options_.site.rfind("http://", 0) != 0) {
    *error = "the site must be an http:// or https:// address: " + options_.site;
    return false;
  }
  if (!https && !IsLoopbackUrl(options_.site) && !options_.allow_insecure_http) {
    *error = "refusing to send the password to " + options_.site +
             " without TLS (use https://, or allow plain HTTP explicitly)";
    return false;
  }
  return true;
}

// Parsing without exceptions yields a non-object for text that is not JSON, so an HTML error page
// comes back whole, while {"error":"busy"} gives "busy".
std::string SiteClient::RefusalReason(const std::string& body) {
  const nlohmann::json reply = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  return reply.is_object() && reply.contains("error") && reply["error"].is_string()
             ? reply["error"].get<std::string>()
             : body;
}

bool SiteClient::Request(const char* verb, const std::string& target,
                         const std::vector<std::string>& headers, std::string_view body,
                         Answer* answer, std::string* error) {
  // A link that went quiet (a cut that no reset announced) is given up, so the upload can
  // resume on a new connection.
  return Perform(verb, target, headers, body, options_.stall_seconds, answer, error);
}

bool SiteClient::Perform(const char* verb, const std::string& target,
                         const std::vector<std::string>& headers, std::string_view body,
                         int stall_seconds, Answer* answer, std::string* error) {
  if (!CheckAddress(error)) return false;
  CURL* curl = handle_->curl;
  // Options of an earlier request must not carry over; the connection does.
  curl_easy_reset(curl);
  curl_slist* list = nullptr;
  for (const std::string& h : headers) list = curl_slist_append(list, h.c_str());
  // libcurl would otherwise wait for "100 Continue" before every chunk.
  list = curl_slist_append(list, "Expect:");
  const std::string url = options_.site + target;
  // Callers may reuse one Answer across retries, and Collect appends, so leftovers of the last
  // attempt must go first.
  answer->status = 0;
  answer->body.clear();
  // Starts empty because libcurl can fail without filling it; the general text for the result code
  // is used then.
  char curl_error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  if (std::string_view(verb) == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else {
    // libcurl keeps only the pointer, so `body` must last until the transfer ends. The explicit
    // size lets compressed chunks contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    if (std::string_view(verb) != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, verb);
  }
  curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
  curl_easy_setopt(curl, CURLOPT_USERNAME, options_.user.c_str());
  curl_easy_setopt(curl, CURLOPT_PASSWORD, options_.password.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer->body);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, curl_error);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  // With 60, a transfer averaging under one byte a second for 60 seconds ends with an error.
  if (stall_seconds > 0) {
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(stall_seconds));
  }
  if (!options_.ca_cert.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options_.ca_cert.c_str());
  const CURLcode rc = curl_easy_perform(curl);
  curl_slist_free_all(list);
  curl_off_t sent = 0;
  // Counted before the result is judged, so that what a broken transfer sent is included.
  if (curl_easy_getinfo(curl, CURLINFO_SIZE_UPLOAD_T, &sent) == CURLE_OK) body_bytes_sent_ += sent;
  if (rc != CURLE_OK) {
    *error = std::string("cannot reach ") + options_.site + ": " +
             (curl_error[0] ? curl_error : curl_easy_strerror(rc));
    return false;
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer->status);
  return true;
}

bool SiteClient::Call(const std::string& method, const nlohmann::json& input,
                      nlohmann::json* output, std::string* error) {
  // No stall limit: an import may keep the answer back for as long as it runs.
  Answer answer;
  if (!Perform("POST", "/api/" + method, {"Content-Type: application/json"}, input.dump(), 0,
               &answer, error)) {
    return false;
  }
  const long status = answer.status;
  const std::string& response = answer.body;
  nlohmann::json reply = nlohmann::json::parse(response, nullptr, /*allow_exceptions=*/false);
  // The status is judged before the reply's shape, so a refusal that is not JSON still shows its
  // own text.
  if (status != 200) {
    *error = method + " refused by the site (HTTP " + std::to_string(status) +
             "): " + RefusalReason(response);
    return false;
  }
  if (!reply.is_object()) {
    *error = method + ": the site's answer is not a JSON object";
    return false;
  }
  *output = std::move(reply);
  return true;
}

}  // namespace quay
