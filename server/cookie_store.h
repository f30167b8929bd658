// CookieStore: the open transfers of one server object, oldest first, and the expiry thread
// that drops entries older than 30 minutes.
//
// The owner (a Harborgate) supplies the lock, which also guards the loading of its server
// file; every operation takes it for the walk and the copy only, and never hands out a
// reference into the store. Cookie numbers come from one atomic counter shared by every store
// of the process. Any thread may call any member. The expiry thread wakes every 30 seconds
// (or at once on Wake()) and purges; StopExpiryThread() (also run by the destructor) sets
// the stop event and joins the thread promptly.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "server/cookie_entry.h"
#include "server/local_time.h"

namespace quay {

class CookieStore {
 public:
  static constexpr double kLifetimeDays = 0.020833333333333332;  // 30 minutes
  static constexpr std::chrono::milliseconds kWakeInterval{30000};

  CookieStore(std::mutex& lock, LocalClock clock);
  ~CookieStore();
  CookieStore(const CookieStore&) = delete;
  CookieStore& operator=(const CookieStore&) = delete;

  // The next number of the process-wide counter (0 first).
  static int32_t NextCookie();

  void Add(const CookieEntry& entry);
  // A copy of one field of the first entry with this cookie, or nothing.
  std::optional<std::u16string> Find(int32_t cookie, CookieEntry::Field field) const;
  // Removes the first entry with this cookie; -1 and unknown cookies change nothing.
  void Remove(int32_t cookie);
  size_t size() const;
  bool Contains(int32_t cookie) const;

  // Drops every entry whose created time plus 30 minutes is earlier than the clock's now.
  // Returns how many were dropped.
  size_t PurgeExpired();

  void StartExpiryThread();
  void StopExpiryThread();
  // Makes the expiry thread purge now instead of at its next wake-up.
  void Wake();
  // Number of purges the expiry thread has completed (tests wait on it).
  uint64_t purgeRuns() const;

 private:
  void ExpiryLoop();

  std::mutex& lock_;
  LocalClock clock_;
  std::list<CookieEntry> entries_;  // guarded by lock_

  // The stop event and the wake-up request, with their own small lock.
  mutable std::mutex event_lock_;
  std::condition_variable event_;
  bool stop_ = false;
  bool wake_ = false;
  uint64_t purge_runs_ = 0;
  std::thread thread_;
};

}  // namespace quay
