#include "server/cookie_store.h"

#include <atomic>

namespace quay {
namespace {

// Shared by every store of the process; starts at 0 when the library is loaded.
std::atomic<int32_t> g_next_cookie{0};

}  // namespace

CookieStore::CookieStore(std::mutex& lock, LocalClock clock)
    : lock_(lock), clock_(clock ? std::move(clock) : LocalClock(CurrentLocalTime)) {}

CookieStore::~CookieStore() { StopExpiryThread(); }

int32_t CookieStore::NextCookie() {
  return g_next_cookie.fetch_add(1, std::memory_order_relaxed);
}

void CookieStore::Add(const CookieEntry& entry) {
  std::lock_guard<std::mutex> hold(lock_);
  entries_.push_back(entry);
}

std::optional<std::u16string> CookieStore::Find(int32_t cookie, CookieEntry::Field field) const {
  std::lock_guard<std::mutex> hold(lock_);
  for (const CookieEntry& entry : entries_) {
    if (entry.cookie == cookie) return entry.Get(field);
  }
  return std::nullopt;
}

void CookieStore::Remove(int32_t cookie) {
  if (cookie == -1) return;
  std::lock_guard<std::mutex> hold(lock_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->cookie == cookie) {
      entries_.erase(it);
      return;
    }
  }
}

size_t CookieStore::size() const {
  std::lock_guard<std::mutex> hold(lock_);
  return entries_.size();
}

bool CookieStore::Contains(int32_t cookie) const {
  std::lock_guard<std::mutex> hold(lock_);
  for (const CookieEntry& entry : entries_) {
    if (entry.cookie == cookie) return true;
  }
  return false;
}

size_t CookieStore::PurgeExpired() {
  const double now = ToOleDate(clock_());
  std::lock_guard<std::mutex> hold(lock_);
  const size_t before = entries_.size();
  // An entry stays as long as created + 30 minutes is not earlier than now.
  entries_.remove_if(
      [now](const CookieEntry& entry) { return ToOleDate(entry.created) + kLifetimeDays < now; });
  return before - entries_.size();
}

void CookieStore::StartExpiryThread() {
  if (thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> hold(event_lock_);
    stop_ = false;
  }
  thread_ = std::thread([this] { ExpiryLoop(); });
}

void CookieStore::StopExpiryThread() {
  {
    std::lock_guard<std::mutex> hold(event_lock_);
    stop_ = true;
  }
  event_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void CookieStore::Wake() {
  {
    std::lock_guard<std::mutex> hold(event_lock_);
    wake_ = true;
  }
  event_.notify_all();
}

uint64_t CookieStore::purgeRuns() const {
  std::lock_guard<std::mutex> hold(event_lock_);
  return purge_runs_;
}

void CookieStore::ExpiryLoop() {
  for (;;) {
    PurgeExpired();
    std::unique_lock<std::mutex> hold(event_lock_);
    ++purge_runs_;
    event_.wait_for(hold, kWakeInterval, [this] { return stop_ || wake_; });
    if (stop_) return;
    wake_ = false;
  }
}

}  // namespace quay
