// LoginThrottle: slows down password guessing, per account and per client address.
//
// Every wrong password counts against the account it named and the address it came from.
// After a few free failures each further one locks that account (or address) for a time that
// doubles with every failure: 1 s, 2 s, 4 s ... up to `max_lock`. While locked, a login is
// answered without checking its password (HTTP 429 with Retry-After), so guesses cost the site
// nothing and the guesser gains nothing. A right password resets its account's count; an
// address's count is forgotten after `forget_after` without failures (so one valid account
// does not buy an address fresh guesses at others). Counts of unknown names are kept as any
// other, so the answers say nothing about which names exist.
//
// With UseCentral (a site whose hosts share their state, see SiteConfig) the counts live in the
// central database, so a guesser gains nothing by spreading guesses over the hosts; a failure
// of that database is said on standard error and the login is checked as if nothing counted.
//
// Thread-safe. Times come from the caller, so tests can step a clock of their own.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>

#include "server/central_store.h"
#include "shared/mutex.h"

namespace quay {

class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  struct Policy {
    int free_account_failures = 3;
    int free_address_failures = 10;
    std::chrono::seconds first_lock{1};
    std::chrono::seconds max_lock{std::chrono::minutes(5)};
    std::chrono::seconds forget_after{std::chrono::minutes(15)};
    size_t max_entries = 100000;  // beyond this, the oldest counts are forgotten first
  };

  // What one failure left behind, for the log.
  struct Failure {
    int account_failures = 0;
    int address_failures = 0;
    std::chrono::seconds locked_for{0};  // the longer of the two locks now running
  };

  LoginThrottle() : LoginThrottle(Policy{}) {}
  explicit LoginThrottle(Policy policy) : policy_(policy) {}

  // Keeps the counts in the central database from now on; before the first login.
  void UseCentral(std::unique_ptr<CentralStore> central) { central_ = std::move(central); }

  // How long a login for `account` from `address` must still wait (zero: check it now).
  std::chrono::seconds RetryAfter(const std::string& account, const std::string& address,
                                  Clock::time_point now) const;
  Failure RecordFailure(const std::string& account, const std::string& address,
                        Clock::time_point now);
  void RecordSuccess(const std::string& account);

 private:
  struct Entry {
    int failures = 0;
    Clock::time_point last_failure;
    Clock::time_point locked_until;
  };

  std::chrono::seconds LockFor(int failures, int free) const;
  // Counts one more failure of `entry`.
  void Count(Entry& entry, int free, Clock::time_point now) const;
  Entry& Count(const std::string& key, int free, Clock::time_point now) REQUIRES(mutex_);
  void Prune(Clock::time_point now) REQUIRES(mutex_);

  const Policy policy_;
  std::unique_ptr<CentralStore> central_;
  mutable Mutex mutex_;
  std::unordered_map<std::string, Entry> entries_
      GUARDED_BY(mutex_);  // "a" + account, "i" + address
};

}  // namespace quay
