// AccessPolicy: what a logged-in account may ask of the central site's component.
//
// The component names a user and checks nothing; the host must. Before a call the policy
// sets the `strUser` argument of every method that takes one to the logged-in name (never the
// client's word, and a client need not send it at all), refuses a
// `strLocation` outside the account's list (saying, after the refusal, when the server file has
// no such location at all, or how an administrator's list takes it), and refuses a cookie (`nCookie`, `nCookieId`) that
// another account opened. ParseDataToStore is admitted only for a cookie that the same
// account opened, and only once. After InitialSchema it records the new cookie's owner for a
// while longer than the component keeps the transfer: in this process, or with UseCentral in
// the central database, where every host of the site finds it (and "only once" holds across
// hosts). Thread-safe: one policy serves every request thread.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "hosts/harborsite/auth/site_accounts.h"
#include "server/central_store.h"
#include "shared/mutex.h"

namespace quay {

class AccessPolicy {
 public:
  explicit AccessPolicy(const SiteAccounts& accounts) : accounts_(accounts) {}

  // Keeps the owners in the central database from now on; before the first request.
  void UseCentral(std::unique_ptr<CentralStore> central) { central_ = std::move(central); }

  // Checks and rewrites `input` for `method` called by `account`; `takes_user` says whether
  // the method has a `strUser` argument. Returns false with the reason when the call must be
  // refused (HTTP 403). Admitting an import uses its cookie up.
  bool Admit(const std::string& account, const std::string& method, bool takes_user,
             nlohmann::json& input, std::string* reason);

  // The location of the transfer `cookie`, when `account` opened it, it is not imported yet
  // and the account may still transfer that location; otherwise nothing, with the reason and
  // the HTTP status (403, or 409 for an imported transfer).
  std::optional<std::string> TransferLocation(const std::string& account, int32_t cookie,
                                              std::string* reason, int* status);

  // Takes note of what the call did: the owner of a new cookie.
  void Record(const std::string& account, const std::string& method, const nlohmann::json& input,
              const nlohmann::json& output);

 private:
  struct Owner {
    std::string account;
    std::string location;
    std::chrono::steady_clock::time_point opened;
    bool imported = false;  // ParseDataToStore was admitted for this cookie
  };

  // The owner of `cookie`, if known (a failure of the central database: not known, said on
  // standard error).
  std::optional<Owner> FindOwner(int32_t cookie) EXCLUDES(mutex_);
  // Marks `cookie` of `account` imported; false when it was already (or is not the account's).
  bool TakeImport(int32_t cookie, const std::string& account) EXCLUDES(mutex_);
  void AddOwner(int32_t cookie, const Owner& owner) EXCLUDES(mutex_);

  const SiteAccounts& accounts_;
  std::unique_ptr<CentralStore> central_;
  Mutex mutex_;
  std::unordered_map<int32_t, Owner> cookies_ GUARDED_BY(mutex_);
};

}  // namespace quay
