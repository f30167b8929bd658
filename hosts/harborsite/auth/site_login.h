// SiteLogin: checks the HTTP Basic credentials of a request against the site's accounts,
// through the LoginCache (a login verified a moment ago costs one HMAC, not a password hash)
// and the LoginThrottle (wrong passwords lock their account and address for a growing time).
//
// Each wrong password is logged as one line on the given sink (standard error by default):
//   harborsite: failed login for account "NAME" from ADDRESS (N in a row for the account,
//   M for the address); next login allowed in S s
// with control characters of the name escaped. A login remembered by the cache counts only
// for the version of the accounts it was verified against. A password hash costs 16 MB and
// tens of milliseconds (yescrypt): only a few are computed at once, one per core, and a login
// that waited for its turn looks in the cache again, so a burst of syncs of one account
// verifies its password once or a few times instead of once per request, and the host's
// memory does not grow with the burst. Thread-safe; the accounts are only read.
#pragma once

#include <chrono>
#include <functional>
#include <semaphore>
#include <string>

#include "hosts/harborsite/auth/login_cache.h"
#include "hosts/harborsite/auth/login_throttle.h"
#include "hosts/harborsite/auth/site_accounts.h"

namespace quay {

class SiteLogin {
 public:
  enum class Outcome { Ok, Refused, Throttled };
  struct Result {
    Outcome outcome = Outcome::Refused;
    std::string account;                  // the account on Ok
    std::chrono::seconds retry_after{0};  // on Throttled
  };
  using LogSink = std::function<void(const std::string& line)>;

  explicit SiteLogin(const SiteAccounts& accounts, LoginThrottle::Policy policy = {},
                     LogSink log = nullptr);

  // Counts wrong passwords in the central database, with every host of the site; before the
  // first Check.
  void UseCentral(std::unique_ptr<CentralStore> central) {
    throttle_.UseCentral(std::move(central));
  }

  // `authorization` is the request's Authorization header, `address` the client's.
  Result Check(const std::string& authorization, const std::string& address);

 private:
  const SiteAccounts& accounts_;
  LoginCache cache_;
  LoginThrottle throttle_;
  std::counting_semaphore<64> hashing_;  // password hashes that may run at once
  LogSink log_;
};

// The name and password of a "Basic" Authorization header; false when it is none.
bool ParseBasicCredentials(const std::string& header, std::string& name, std::string& password);

}  // namespace quay
