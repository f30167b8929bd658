// CookieStore: the open transfers of one server object, oldest first, and the expiry thread
// that drops entries older than 30 minutes. With UseCentral (a site whose hosts share their
// state, see SiteConfig) the entries live in the central database instead, and cookie numbers
// come from its sequence, so every host of the site finds every transfer; a failure of that
// database is said on standard error and the cookie counts as unknown.
//
// The owner (a Harborgate) supplies the lock, which also guards the loading of its server
// file; every operation takes it for the walk and the copy only, and never hands out a
// reference into the store. Cookie numbers come from one atomic counter shared by every store
// of the process. Any thread may call any member. The expiry thread wakes every 30 seconds
// (or at once on Wake()) and purges; StopExpiryThread() (also run by the destructor) sets
// the stop event and joins the thread promptly.
#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <thread>

#include "server/central_store.h"
#include "server/cookie_entry.h"
#include "server/local_time.h"
#include "shared/mutex.h"

namespace quay {

class CookieStore {
 public:
  static constexpr double kLifetimeDays = 0.020833333333333332;  // 30 minutes
  static constexpr std::chrono::milliseconds kWakeInterval{30000};

  CookieStore(Mutex& lock, LocalClock clock);
  ~CookieStore();
  CookieStore(const CookieStore&) = delete;
  CookieStore& operator=(const CookieStore&) = delete;

  // The next number of the process-wide counter (0 first).
  static int32_t NextCookie();
  // Keeps the entries in the central database `central` from now on; before any other call.
  void UseCentral(std::unique_ptr<CentralStore> central);
  // A new transfer's cookie: NextCookie, or the central sequence's next number (-1 when the
  // central database cannot be reached).
  int32_t NewCookie();

  void Add(const CookieEntry& entry) EXCLUDES(lock_);
  // A copy of one field of the first entry with this cookie, or nothing.
  std::optional<std::u16string> Find(int32_t cookie, CookieEntry::Field field) const
      EXCLUDES(lock_);
  // Removes the first entry with this cookie; -1 and unknown cookies change nothing.
  void Remove(int32_t cookie) EXCLUDES(lock_);
  size_t size() const EXCLUDES(lock_);
  bool Contains(int32_t cookie) const EXCLUDES(lock_);

  // Drops every entry whose created time plus 30 minutes is earlier than the clock's now.
  // Returns how many were dropped.
  size_t PurgeExpired() EXCLUDES(lock_);

  void StartExpiryThread() EXCLUDES(event_lock_);
  void StopExpiryThread() EXCLUDES(event_lock_);
  // Makes the expiry thread purge now instead of at its next wake-up.
  void Wake() EXCLUDES(event_lock_);
  // Number of purges the expiry thread has completed (tests wait on it).
  uint64_t PurgeRuns() const EXCLUDES(event_lock_);

 private:
  void ExpiryLoop();

  Mutex& lock_;
  LocalClock clock_;
  std::unique_ptr<CentralStore> central_;
  std::list<CookieEntry> entries_ GUARDED_BY(lock_);

  // The stop event and the wake-up request, with their own small lock.
  mutable Mutex event_lock_;
  CondVar event_;
  bool stop_ GUARDED_BY(event_lock_) = false;
  bool wake_ GUARDED_BY(event_lock_) = false;
  uint64_t purge_runs_ GUARDED_BY(event_lock_) = 0;
  std::thread thread_;
};

}  // namespace quay
