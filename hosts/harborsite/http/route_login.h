// What the site's route tables (DashboardRoutes, UploadRoutes, the site server's own) share:
// RouteLogin, called first in every handler that needs an account, and Refuse, the one shape
// of a refusal. Any request thread.
#pragma once

#include <functional>
#include <string>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace quay {

// The account of the request's credentials, or "" with the refusal (401, 429) already in the
// response. The site server makes it.
using RouteLogin = std::function<std::string(const httplib::Request&, httplib::Response&)>;

// Answers `status` with {"error": reason} as JSON.
void Refuse(httplib::Response& res, int status, const std::string& reason);

}  // namespace quay
