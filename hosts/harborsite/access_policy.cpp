#include "hosts/harborsite/access_policy.h"

#include "server/server_file.h"
#include "shared/text.h"

namespace quay {
namespace {

// The component forgets a transfer after 30 minutes. The owner record outlives it (also when a
// method ends the transfer early), so the owner keeps hearing the component's own "wrong cookie"
// answer while everyone else is refused.
constexpr auto kOwnerLifetime = std::chrono::minutes(45);

const char* CookieArgument(const nlohmann::json& input) {
  if (input.contains("nCookie")) return "nCookie";
  if (input.contains("nCookieId")) return "nCookieId";
  return nullptr;
}

// What to do about a location refused to `account`: a location the server file (read afresh from
// the site folder, as the component reads it) does not have is no matter of the account's list;
// one it has is added to the list. "" when the server file cannot be read.
std::string LocationHint(const SiteAccounts& accounts, const std::string& account,
                         const std::string& location) {
  Mutex lock;
  ServerFile server(lock);
  std::u16string error;
  if (server.ReadServerFile(kServerFilePath, error) != 0) return "";
  if (!server.Node(FromUtf8(location))) {
    return "; the server file quaycfg.app has no location " + location +
           ": check the name, or add the node to the server file (nodesmith)";
  }
  if (accounts.IsAdmin(account)) {
    return "; an administrator reads every node's history but transfers only the locations of "
           "its own list: quayctl account set " +
           account + " --locations A,B";
  }
  return "";
}

}  // namespace

bool AccessPolicy::Admit(const std::string& account, const std::string& method, bool takes_user,
                         nlohmann::json& input, std::string* reason) {
  if (takes_user) input["strUser"] = account;
  if (input.contains("strLocation")) {
    const nlohmann::json& location = input["strLocation"];
    const std::string name = location.is_string() ? location.get<std::string>() : std::string();
    if (!accounts_.MayTransfer(account, name)) {
      *reason = "account " + account + " may not transfer location " + name +
                LocationHint(accounts_, account, name);
      return false;
    }
  }
  // An import stores the node's uploaded file: it runs once per transfer that this account
  // opened, so a retried request after a lost answer, or a forged one, stores nothing twice.
  const bool import = method == "ParseDataToStore";
  const char* key = CookieArgument(input);
  if (import && (!key || !input[key].is_number_integer() || input[key].get<int64_t>() == -1)) {
    *reason = "an import needs the cookie of a transfer that account " + account + " opened";
    return false;
  }
  if (key) {
    const nlohmann::json& value = input[key];
    if (!value.is_number_integer()) return true;  // the bridge reports the type
    const int64_t cookie = value.get<int64_t>();
    if (cookie == -1) return true;  // no cookie: nothing of another account is touched
    MutexLock lock(mutex_);
    const auto it = cookies_.find(static_cast<int32_t>(cookie));
    if (it == cookies_.end() || it->second.account != account) {
      *reason = "cookie " + std::to_string(cookie) + " was not opened by account " + account;
      return false;
    }
    if (import) {
      if (it->second.imported) {
        *reason = "the transfer of cookie " + std::to_string(cookie) + " was imported already";
        return false;
      }
      it->second.imported = true;  // taken under the lock: two requests at once get one import
    }
  }
  return true;
}

std::optional<std::string> AccessPolicy::TransferLocation(const std::string& account,
                                                          int32_t cookie, std::string* reason,
                                                          int* status) {
  std::string location;
  {
    MutexLock lock(mutex_);
    const auto it = cookies_.find(cookie);
    if (it == cookies_.end() || it->second.account != account) {
      *reason = "cookie " + std::to_string(cookie) + " was not opened by account " + account;
      *status = 403;
      return std::nullopt;
    }
    if (it->second.imported) {
      *reason = "the transfer of cookie " + std::to_string(cookie) + " was imported already";
      *status = 409;
      return std::nullopt;
    }
    location = it->second.location;
  }
  // The account's list may have changed since the transfer opened.
  if (!accounts_.MayTransfer(account, location)) {
    *reason = "account " + account + " may not transfer location " + location;
    *status = 403;
    return std::nullopt;
  }
  return location;
}

void AccessPolicy::Record(const std::string& account, const std::string& method,
                          const nlohmann::json& input, const nlohmann::json& output) {
  const auto now = std::chrono::steady_clock::now();
  MutexLock lock(mutex_);
  if (method == "InitialSchema" && output.contains("p_nCookie") &&
      output["p_nCookie"].is_number_integer()) {
    for (auto it = cookies_.begin(); it != cookies_.end();) {
      it = now - it->second.opened > kOwnerLifetime ? cookies_.erase(it) : std::next(it);
    }
    const auto location = input.find("strLocation");
    cookies_[output["p_nCookie"].get<int32_t>()] =
        Owner{account, location != input.end() && location->is_string() ? location->get<std::string>() : "",
              now, false};
  }
}

}  // namespace quay
