/*
 * Slows down password guessing by counting failures per account and per address and locking either
 * one for a growing time. RetryAfter is asked before a password is checked, RecordFailure or
 * RecordSuccess told the outcome afterwards. The counts live in entries_ under the mutex or, when
 * a central store is set, in a database table that several hosts share; both ways use the same
 * Count and LockFor for the arithmetic. Times in memory are steady-clock points, and they are
 * converted to wall-clock seconds only on their way to and from the table.
 */
#include "hosts/harborsite/auth/login_throttle.h"

#include <algorithm>
#include <iostream>
#include <vector>

#include "shared/db/connection.h"
#include "shared/text.h"

namespace quay {
namespace {

std::string AccountKey(const std::string& account) { return "a" + account; }
std::string AddressKey(const std::string& address) { return "i" + address; }

std::chrono::seconds Remaining(LoginThrottle::Clock::time_point until,
                               LoginThrottle::Clock::time_point now) {
  if (until <= now) return std::chrono::seconds(0);
  // Rounded up: a client that waits exactly this long is let in.
  return std::chrono::ceil<std::chrono::seconds>(until - now);
}

// The central counts keep wall-clock seconds: each host's steady clock is its own.
double ToWall(LoginThrottle::Clock::time_point at) {
  // Carries over the distance from now, not the value: a point 10 s ahead on the steady clock
  // becomes 10 s ahead on the wall clock.
  const auto wall = std::chrono::system_clock::now() +
                    std::chrono::duration_cast<std::chrono::system_clock::duration>(
                        at - LoginThrottle::Clock::now());
  return std::chrono::duration<double>(wall.time_since_epoch()).count();
}

// The reverse of ToWall. The 0 of a newly inserted row becomes a point decades in the past, which
// reads as no lock.
LoginThrottle::Clock::time_point FromWall(double seconds) {
  const double now = std::chrono::duration<double>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  return LoginThrottle::Clock::now() +
         std::chrono::duration_cast<LoginThrottle::Clock::duration>(
             std::chrono::duration<double>(seconds - now));
}

void Complain(const Status& status) {
  if (!status.ok()) std::cerr << "harborsite: " << status.message() << "\n";
}

}  // namespace

// Returns the longer of the two waits, and 0 when neither key has an entry. It only looks: asking
// adds no entry and does not lengthen a lock.
std::chrono::seconds LoginThrottle::RetryAfter(const std::string& account,
                                               const std::string& address,
                                               Clock::time_point now) const {
  std::chrono::seconds wait{0};
  if (central_) {
    Complain(central_->Run([&](Connection& db) {
      std::unique_ptr<Cursor> query = db.Select(
          "SELECT locked_until FROM quay_login_failures WHERE key IN ($1, $2)",
          {Value::Text(FromUtf8(AccountKey(account))), Value::Text(FromUtf8(AddressKey(address)))});
      std::vector<Value> row;
      while (query->Next(row)) {
        if (row.size() == 1 && row[0].type() == Value::Type::Double) {
          wait = std::max(wait, Remaining(FromWall(row[0].AsDouble()), now));
        }
      }
    }));
    return wait;
  }
  MutexLock lock(mutex_);
  for (const std::string& key : {AccountKey(account), AddressKey(address)}) {
    const auto it = entries_.find(key);
    if (it != entries_.end()) wait = std::max(wait, Remaining(it->second.locked_until, now));
  }
  return wait;
}

LoginThrottle::Failure LoginThrottle::RecordFailure(const std::string& account,
                                                    const std::string& address,
                                                    Clock::time_point now) {
  if (central_) {
    Failure failure;
    Complain(central_->Run([&](Connection& db) {
      db.BeginTrans();
      Entry counted[2];
      const std::string keys[2] = {AccountKey(account), AddressKey(address)};
      const int free[2] = {policy_.free_account_failures, policy_.free_address_failures};
      for (int i = 0; i < 2; ++i) {
        // The row has to exist before it is read, because FOR UPDATE can lock only a row that is
        // there. The lock makes hosts counting the same key take turns until the commit; otherwise
        // two of them could both read 3 and both write 4, losing a failure.
        db.Execute("INSERT INTO quay_login_failures VALUES ($1, 0, 0, 0) ON CONFLICT DO NOTHING",
                   {Value::Text(FromUtf8(keys[i]))}, nullptr);
        std::unique_ptr<Cursor> query = db.Select(
            "SELECT failures, last_failure, locked_until FROM quay_login_failures"
            " WHERE key = $1 FOR UPDATE",
            {Value::Text(FromUtf8(keys[i]))});
        std::vector<Value> row;
        Entry& entry = counted[i];
        if (query->Next(row) && row.size() == 3 && row[0].type() == Value::Type::Int) {
          entry.failures = row[0].AsInt();
          entry.last_failure = FromWall(row[1].AsDouble());
          entry.locked_until = FromWall(row[2].AsDouble());
        }
        query.reset();
        Count(entry, free[i], now);
        db.Execute("UPDATE quay_login_failures SET failures = $1, last_failure = $2,"
                   " locked_until = $3 WHERE key = $4",
                   {Value::Int(entry.failures), Value::Double(ToWall(entry.last_failure)),
                    Value::Double(ToWall(entry.locked_until)), Value::Text(FromUtf8(keys[i]))},
                   nullptr);
      }
      // Counts nobody added to for a while go, as Prune drops them here.
      db.Execute("DELETE FROM quay_login_failures WHERE last_failure < $1 AND locked_until < $2",
                 {Value::Double(ToWall(now - policy_.forget_after)), Value::Double(ToWall(now))},
                 nullptr);
      db.CommitTrans();
      failure.account_failures = counted[0].failures;
      failure.address_failures = counted[1].failures;
      failure.locked_for = std::max(Remaining(counted[0].locked_until, now),
                                    Remaining(counted[1].locked_until, now));
    }));
    return failure;
  }
  MutexLock lock(mutex_);
  // Pruning comes before the counting: done later, it could erase an entry that by_account or
  // by_address still refers to. by_account is also read after the second Count may have inserted a
  // key, so entries_ has to be a container whose references survive insertion, as those of the
  // standard maps do.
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

// Clears the account's count only. The address keeps its failures, since one good login there says
// nothing about the other names tried from it.
void LoginThrottle::RecordSuccess(const std::string& account) {
  if (central_) {
    Complain(central_->Run([&](Connection& db) {
      db.Execute("DELETE FROM quay_login_failures WHERE key = $1",
                 {Value::Text(FromUtf8(AccountKey(account)))}, nullptr);
    }));
    return;
  }
  MutexLock lock(mutex_);
  entries_.erase(AccountKey(account));
}

// With 3 free failures, a first lock of 1 s and a maximum of 300 s, failure 4 gives 1 s, failure 6
// gives 4 s, and failure 13 gives 512 s, cut to 300.
std::chrono::seconds LoginThrottle::LockFor(int failures, int free) const {
  if (failures <= free) return std::chrono::seconds(0);
  // The cap keeps the shift within 64 bits however long the run of failures grows; the maximum
  // lock is applied after the multiplication.
  const int doublings = std::min(failures - free - 1, 30);
  const auto lock = policy_.first_lock * (int64_t{1} << doublings);
  return std::min<std::chrono::seconds>(lock, policy_.max_lock);
}

// A run of failures ends when the gap since the last one exceeds forget_after; the entry then
// starts afresh and this failure is number 1. Taking the later end means that a call carrying an
// earlier `now` cannot shorten a lock already set.
void LoginThrottle::Count(Entry& entry, int free, Clock::time_point now) const {
  if (entry.failures > 0 && now - entry.last_failure > policy_.forget_after) entry = Entry{};
  ++entry.failures;
  entry.last_failure = now;
  const auto lock = LockFor(entry.failures, free);
  if (lock.count() > 0) entry.locked_until = std::max(entry.locked_until, now + lock);
}

// A key seen for the first time gets a new entry here. Works on entries_, so the caller must hold
// the mutex.
LoginThrottle::Entry& LoginThrottle::Count(const std::string& key, int free,
                                           Clock::time_point now) {
  Entry& entry = entries_[key];
  Count(entry, free, now);
  return entry;
}

// Does nothing below max_entries, so the full scan is paid only when the table is full. An entry
// is stale when its last failure is old and its lock has run out; an old failure alone is not
// enough.
void LoginThrottle::Prune(Clock::time_point now) {
  if (entries_.size() < policy_.max_entries) return;
  for (auto it = entries_.begin(); it != entries_.end();) {
    const bool stale =
        now - it->second.last_failure > policy_.forget_after && it->second.locked_until <= now;
    it = stale ? entries_.erase(it) : std::next(it);
  }
  // Still full of fresh counts (a flood of names): keep the most recent half.
  if (entries_.size() >= policy_.max_entries) {
    std::vector<Clock::time_point> times;
    times.reserve(entries_.size());
    for (const auto& [key, entry] : entries_) times.push_back(entry.last_failure);
    // nth_element puts the median in place without sorting everything. For last failures at 1, 2,
    // 3 and 4 the cut is 3, and the entries at 3 and 4 stay. Entries exactly at the cut are kept,
    // so more than half remain when many share that time.
    auto middle = times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2);
    std::nth_element(times.begin(), middle, times.end());
    const Clock::time_point cut = *middle;
    for (auto it = entries_.begin(); it != entries_.end();) {
      it = it->second.last_failure < cut ? entries_.erase(it) : std::next(it);
    }
  }
}

}  // namespace quay
