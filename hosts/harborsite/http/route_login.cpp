/*
 * Serialises the reason with nlohmann::json, so quotes in it are escaped; invalid UTF-8 makes
 * dump() throw.
 */
#include "hosts/harborsite/http/route_login.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

namespace quay {

void Refuse(httplib::Response& res, int status, const std::string& reason) {
  res.status = status;
  res.set_content(nlohmann::json{{"error", reason}}.dump(), "application/json");
}

}  // namespace quay
