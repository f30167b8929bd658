#include "server/cookie_store.h"

#include <atomic>

namespace quay {
namespace {

// Shared by every store of the process; starts at 0 when the library is loaded.
std::atomic<int32_t> g_next_cookie{0};

}  // namespace

CookieStore::CookieStore(Mutex& lock, LocalClock clock)
    : lock_(lock), clock_(clock ? std::move(clock) : LocalClock(CurrentLocalTime)) {}

CookieStore::~CookieStore() { StopExpiryThread(); }

int32_t CookieStore::NextCookie() {
  return g_next_cookie.fetch_add(1, std::memory_order_relaxed);
}

void CookieStore::Add(const CookieEntry& entry) {
  MutexLock hold(lock_);
  entries_.push_back(entry);
}

std::optional<std::u16string> CookieStore::Find(int32_t cookie, CookieEntry::Field field) const {
  MutexLock hold(lock_);
  for (const CookieEntry& entry : entries_) {
    if (entry.cookie == cookie) return entry.Get(field);
  }
  return std::nullopt;
}

void CookieStore::Remove(int32_t cookie) {
  if (cookie == -1) return;
  MutexLock hold(lock_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->cookie == cookie) {
      entries_.erase(it);
      return;
    }
  }
}

size_t CookieStore::size() const {
  MutexLock hold(lock_);
  return entries_.size();
}

bool CookieStore::Contains(int32_t cookie) const {
  MutexLock hold(lock_);
  for (const CookieEntry& entry : entries_) {
    if (entry.cookie == cookie) return true;
  }
  return false;
}

size_t CookieStore::PurgeExpired() {
  const double now = ToOleDate(clock_());
  MutexLock hold(lock_);
  const size_t before = entries_.size();
  // An entry stays as long as created + 30 minutes is not earlier than now.
  entries_.remove_if(
      [now](const CookieEntry& entry) { return ToOleDate(entry.created) + kLifetimeDays < now; });
  return before - entries_.size();
}

void CookieStore::StartExpiryThread() {
  if (thread_.joinable()) return;
  {
    MutexLock hold(event_lock_);
    stop_ = false;
  }
  thread_ = std::thread([this] { ExpiryLoop(); });
}

void CookieStore::StopExpiryThread() {
  {
    MutexLock hold(event_lock_);
    stop_ = true;
  }
  event_.NotifyAll();
  if (thread_.joinable()) thread_.join();
}

void CookieStore::Wake() {
  {
    MutexLock hold(event_lock_);
    wake_ = true;
  }
  event_.NotifyAll();
}

uint64_t CookieStore::PurgeRuns() const {
  MutexLock hold(event_lock_);
  return purge_runs_;
}

void CookieStore::ExpiryLoop() {
  for (;;) {
    PurgeExpired();
    MutexLock hold(event_lock_);
    ++purge_runs_;
    event_.WaitFor(event_lock_, kWakeInterval,
                   [this]() REQUIRES(event_lock_) { return stop_ || wake_; });
    if (stop_) return;
    wake_ = false;
  }
}

}  // namespace quay
