// RouteLogin: what the site's route tables (DashboardRoutes, UploadRoutes) call first in every
// handler: the account of the request's credentials, or "" with the refusal (401, 429) already
// in the response. The site server makes it; any request thread calls it.
#pragma once

#include <functional>
#include <string>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace quay {

using RouteLogin = std::function<std::string(const httplib::Request&, httplib::Response&)>;

}  // namespace quay
