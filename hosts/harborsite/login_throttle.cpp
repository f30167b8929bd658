/*
 * Counts failed logins per account and per address in one map, and locks a key for a doubling time
 * once its failures exceed a free allowance. RecordFailure counts under both keys, RetryAfter
 * reports the longer remaining lock without changing anything, and RecordSuccess clears the
 * account. The public calls take the mutex; Count and Prune expect it held. Time comes in from the
 * caller.
 */
#include "hosts/harborsite/login_throttle.h"

#include <algorithm>
#include <vector>

namespace quay {
namespace {

// The prefixes keep an account named like an address from sharing that address's entry.
std::string AccountKey(const std::string& account) { return "a" + account; }
std::string AddressKey(const std::string& address) { return "i" + address; }

std::chrono::seconds Remaining(LoginThrottle::Clock::time_point until,
                               LoginThrottle::Clock::time_point now) {
  if (until <= now) return std::chrono::seconds(0);
  // Rounded up: a client that waits exactly this long is let in.
  return std::chrono::ceil<std::chrono::seconds>(until - now);
}

}  // namespace

std::chrono::seconds LoginThrottle::RetryAfter(const std::string& account,
                                               const std::string& address,
                                               Clock::time_point now) const {
  MutexLock lock(mutex_);
  std::chrono::seconds wait{0};
  for (const std::string& key : {AccountKey(account), AddressKey(address)}) {
    const auto it = entries_.find(key);
    if (it != entries_.end()) wait = std::max(wait, Remaining(it->second.locked_until, now));
  }
  return wait;
}

LoginThrottle::Failure LoginThrottle::RecordFailure(const std::string& account,
                                                    const std::string& address,
                                                    Clock::time_point now) {
  MutexLock lock(mutex_);
  // Pruning comes before the counting because it may erase entries, and the two references below
  // must stay valid. The second Count may insert, so entries_ has to be a map whose references
  // survive insertion.
  Prune(now);
  const Entry& by_account = Count(AccountKey(account), policy_.free_account_failures, now);
  const Entry& by_address = Count(AddressKey(address), policy_.free_address_failures, now);
  Failure failure;
  failure.account_failures = by_account.failures;
  failure.address_failures = by_address.failures;
  failure.locked_for =
      std::max(Remaining(by_account.locked_until, now), Remaining(by_address.locked_until, now));
  return failure;
}

void LoginThrottle::RecordSuccess(const std::string& account) {
  MutexLock lock(mutex_);
  // The address keeps its count, so logging in to one account does not wipe failures made against
  // others.
  entries_.erase(AccountKey(account));
}

std::chrono::seconds LoginThrottle::LockFor(int failures, int free) const {
  if (failures <= free) return std::chrono::seconds(0);
  // With free = 3, the 4th failure locks for first_lock, the 5th for twice and the 6th for four
  // times that. The cap of 30 keeps the shift within 64 bits however long failures go on.
  const int doublings = std::min(failures - free - 1, 30);
  const auto lock = policy_.first_lock * (int64_t{1} << doublings);
  return std::min<std::chrono::seconds>(lock, policy_.max_lock);
}

LoginThrottle::Entry& LoginThrottle::Count(const std::string& key, int free,
                                           Clock::time_point now) {
  Entry& entry = entries_[key];
  // The gap is measured from the latest failure, so steady failures never expire.
  if (entry.failures > 0 && now - entry.last_failure > policy_.forget_after) entry = Entry{};
  ++entry.failures;
  entry.last_failure = now;
  const auto lock = LockFor(entry.failures, free);
  // An existing lock is only ever extended.
  if (lock.count() > 0) entry.locked_until = std::max(entry.locked_until, now + lock);
  return entry;
}

void LoginThrottle::Prune(Clock::time_point now) {
  if (entries_.size() < policy_.max_entries) return;
  for (auto it = entries_.begin(); it != entries_.end();) {
    // A lock can outlast forget_after, so age alone does not make an entry stale.
    const bool stale =
        now - it->second.last_failure > policy_.forget_after && it->second.locked_until <= now;
    it = stale ? entries_.erase(it) : std::next(it);
  }
  // Still full of fresh counts (a flood of names): keep the most recent half.
  if (entries_.size() >= policy_.max_entries) {
    std::vector<Clock::time_point> times;
    times.reserve(entries_.size());
    for (const auto& [key, entry] : entries_) times.push_back(entry.last_failure);
    // The median time is the cut: for times 1, 2, 3, 4 it is 3, so 1 and 2 go. Entries equal to
    // the cut stay.
    auto middle = times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2);
    std::nth_element(times.begin(), middle, times.end());
    const Clock::time_point cut = *middle;
    for (auto it = entries_.begin(); it != entries_.end();) {
      it = it->second.last_failure < cut ? entries_.erase(it) : std::next(it);
    }
  }
}

}  // namespace quay
