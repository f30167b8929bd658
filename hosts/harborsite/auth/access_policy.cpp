#include "hosts/harborsite/auth/access_policy.h"

#include <iostream>

#include "server/server_file.h"
#include "shared/db/connection.h"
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
  ServerFile server;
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
    const std::optional<Owner> owner =
        cookie < INT32_MIN || cookie > INT32_MAX ? std::nullopt
                                                 : FindOwner(static_cast<int32_t>(cookie));
    if (!owner || owner->account != account) {
      *reason = "cookie " + std::to_string(cookie) + " was not opened by account " + account;
      return false;
    }
    // Taken at once: two requests at once (at one host or two) get one import.
    if (import && !TakeImport(static_cast<int32_t>(cookie), account)) {
      *reason = "the transfer of cookie " + std::to_string(cookie) + " was imported already";
      return false;
    }
  }
  return true;
}

std::optional<AccessPolicy::Owner> AccessPolicy::FindOwner(int32_t cookie) {
  if (central_) {
    std::optional<Owner> found;
    const Status status = central_->Run([&](Connection& db) {
      std::unique_ptr<Cursor> query = db.Select(
          "SELECT account, location, imported::integer FROM quay_cookie_owners WHERE cookie = $1",
          {Value::Int(cookie)});
      std::vector<Value> row;
      if (!query->Next(row) || row.size() != 3 || row[0].type() != Value::Type::Text) return;
      Owner owner;
      owner.account = ToUtf8(row[0].AsText());
      owner.location = row[1].type() == Value::Type::Text ? ToUtf8(row[1].AsText()) : "";
      owner.imported = row[2].type() == Value::Type::Int && row[2].AsInt() != 0;
      found = owner;
    });
    if (!status.ok()) std::cerr << "harborsite: " << status.message() << "\n";
    return found;
  }
  MutexLock lock(mutex_);
  const auto it = cookies_.find(cookie);
  if (it == cookies_.end()) return std::nullopt;
  return it->second;
}

bool AccessPolicy::TakeImport(int32_t cookie, const std::string& account) {
  if (central_) {
    bool taken = false;
    const Status status = central_->Run([&](Connection& db) {
      taken = db.Execute("UPDATE quay_cookie_owners SET imported = true WHERE cookie = $1 AND "
                         "account = $2 AND NOT imported",
                         {Value::Int(cookie), Value::Text(FromUtf8(account))}, nullptr)
                  .affected == 1;
    });
    if (!status.ok()) std::cerr << "harborsite: " << status.message() << "\n";
    return taken;
  }
  MutexLock lock(mutex_);
  const auto it = cookies_.find(cookie);
  if (it == cookies_.end() || it->second.account != account || it->second.imported) return false;
  it->second.imported = true;
  return true;
}

void AccessPolicy::AddOwner(int32_t cookie, const Owner& owner) {
  if (central_) {
    const Status status = central_->Run([&](Connection& db) {
      db.BeginTrans();
      // Owners outlive their transfers for a while (kOwnerLifetime), then go.
      db.Execute("DELETE FROM quay_cookie_owners WHERE opened < now() - $1::integer * "
                 "interval '1 second'",
                 {Value::Int(static_cast<int32_t>(
                     std::chrono::duration_cast<std::chrono::seconds>(kOwnerLifetime).count()))},
                 nullptr);
      // A cookie number comes round again only after 2^31 transfers; its old owner then goes.
      db.Execute("INSERT INTO quay_cookie_owners (cookie, account, location) VALUES ($1, $2, $3)"
                 " ON CONFLICT (cookie) DO UPDATE SET account = EXCLUDED.account,"
                 " location = EXCLUDED.location, opened = now(), imported = false",
                 {Value::Int(cookie), Value::Text(FromUtf8(owner.account)),
                  Value::Text(FromUtf8(owner.location))},
                 nullptr);
      db.CommitTrans();
    });
    if (!status.ok()) std::cerr << "harborsite: " << status.message() << "\n";
    return;
  }
  MutexLock lock(mutex_);
  for (auto it = cookies_.begin(); it != cookies_.end();) {
    it = owner.opened - it->second.opened > kOwnerLifetime ? cookies_.erase(it) : std::next(it);
  }
  cookies_[cookie] = owner;
}

std::optional<std::string> AccessPolicy::TransferLocation(const std::string& account,
                                                          int32_t cookie, std::string* reason,
                                                          int* status) {
  const std::optional<Owner> owner = FindOwner(cookie);
  if (!owner || owner->account != account) {
    *reason = "cookie " + std::to_string(cookie) + " was not opened by account " + account;
    *status = 403;
    return std::nullopt;
  }
  if (owner->imported) {
    *reason = "the transfer of cookie " + std::to_string(cookie) + " was imported already";
    *status = 409;
    return std::nullopt;
  }
  const std::string location = owner->location;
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
  if (method == "InitialSchema" && output.contains("p_nCookie") &&
      output["p_nCookie"].is_number_integer()) {
    const auto location = input.find("strLocation");
    AddOwner(output["p_nCookie"].get<int32_t>(),
             Owner{account,
                   location != input.end() && location->is_string() ? location->get<std::string>()
                                                                    : "",
                   std::chrono::steady_clock::now(), false});
  }
}

}  // namespace quay
