/*
 * Keeps transfer entries in a list under lock_ or, once central_ is set, as rows of quay_cookies.
 * A caller takes a number from NewCookie, files the filled entry with Add, reads single fields
 * with Find and ends it with Remove; PurgeExpired drops what was left behind. ExpiryLoop runs that
 * purge on its own thread, steered through stop_ and wake_ under event_lock_. The two locks are
 * never held together, so a slow purge does not hold up Wake.
 */
#include "server/cookie_store.h"

#include <atomic>
#include <iostream>
#include <vector>

#include "shared/db/connection.h"
#include "shared/db/value.h"
#include "shared/text.h"

namespace quay {
namespace {

// Shared by every store of the process; starts at 0 when the library is loaded.
std::atomic<int32_t> g_next_cookie{0};

// The entry's columns in the central table, in CookieEntry's order after cookie and created.
constexpr const char* kEntryColumns =
    "datafileex, schemafileex, ftp, connect, schemafile, datafile, error, descriptor, html, "
    "resync";

std::u16string TextOf(const Value& v) {
  return v.type() == Value::Type::Text ? v.AsText() : std::u16string();
}

// A failed central call goes no further than this message. The caller returns what its result
// started as if the call had not set it yet: -1 from NewCookie, nothing from Find, 0 from size and
// PurgeExpired.
void Complain(const Status& status) {
  if (!status.ok()) std::cerr << "harborline: " << status.message() << "\n";
}

}  // namespace

CookieStore::CookieStore(Mutex& lock, LocalClock clock)
    : lock_(lock), clock_(clock ? std::move(clock) : LocalClock(CurrentLocalTime)) {}

// The loop uses the members, and destroying a std::thread that is still joinable ends the process,
// so the join has to come first.
CookieStore::~CookieStore() { StopExpiryThread(); }

int32_t CookieStore::NextCookie() {
  // Relaxed order is enough: fetch_add alone keeps two threads from getting the same number, and
  // no other data is published through the counter.
  return g_next_cookie.fetch_add(1, std::memory_order_relaxed);
}

// central_ is read without a lock, so it must be set before the expiry thread or any other thread
// uses the store.
void CookieStore::UseCentral(std::unique_ptr<CentralStore> central) {
  central_ = std::move(central);
}

int32_t CookieStore::NewCookie() {
  if (!central_) return NextCookie();
  int32_t cookie = -1;
  Complain(central_->Run([&](Connection& db) {
    // The cast turns nextval's bigint into the integer the check below accepts; a row of another
    // shape leaves the cookie at -1.
    std::unique_ptr<Cursor> next = db.Select("SELECT nextval('quay_cookie_seq')::integer", {});
    std::vector<Value> row;
    if (next->Next(row) && row.size() == 1 && row[0].type() == Value::Type::Int) {
      cookie = row[0].AsInt();
    }
  }));
  return cookie;
}

void CookieStore::Add(const CookieEntry& entry) {
  if (central_) {
    // -1 is what NewCookie gives on failure. As a row it would be one that Remove refuses to
    // delete, under a primary key only one transfer could hold.
    if (entry.cookie == -1) return;
    Complain(central_->Run([&](Connection& db) {
      db.Execute(std::string("INSERT INTO quay_cookies (cookie, created, ") + kEntryColumns +
                     ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12)",
                 {Value::Int(entry.cookie), Value::Double(ToOleDate(entry.created)),
                  Value::Text(entry.datafileex), Value::Text(entry.schemafileex),
                  Value::Text(entry.ftp), Value::Text(entry.connect), Value::Text(entry.schemafile),
                  Value::Text(entry.datafile), Value::Text(entry.error),
                  Value::Text(entry.descriptor), Value::Text(entry.html),
                  Value::Text(entry.resync)},
                 nullptr);
    }));
    return;
  }
  MutexLock hold(lock_);
  entries_.push_back(entry);
}

std::optional<std::u16string> CookieStore::Find(int32_t cookie, CookieEntry::Field field) const {
  if (central_) {
    std::optional<std::u16string> found;
    Complain(central_->Run([&](Connection& db) {
      std::unique_ptr<Cursor> query = db.Select(
          std::string("SELECT ") + kEntryColumns + " FROM quay_cookies WHERE cookie = $1",
          {Value::Int(cookie)});
      std::vector<Value> row;
      if (!query->Next(row) || row.size() != 10) return;
      CookieEntry entry;
      // The loop pairs these pointers with kEntryColumns by position: row[2] is the ftp column and
      // goes to entry.ftp. Adding or moving a column means changing both lists, and the count of
      // ten above with them.
      std::u16string* fields[] = {&entry.datafileex, &entry.schemafileex, &entry.ftp,
                                  &entry.connect,    &entry.schemafile,   &entry.datafile,
                                  &entry.error,      &entry.descriptor,   &entry.html,
                                  &entry.resync};
      for (size_t i = 0; i < row.size(); ++i) *fields[i] = TextOf(row[i]);
      found = entry.Get(field);
    }));
    return found;
  }
  MutexLock hold(lock_);
  for (const CookieEntry& entry : entries_) {
    if (entry.cookie == cookie) return entry.Get(field);
  }
  return std::nullopt;
}

void CookieStore::Remove(int32_t cookie) {
  if (cookie == -1) return;
  if (central_) {
    Complain(central_->Run([&](Connection& db) {
      db.Execute("DELETE FROM quay_cookies WHERE cookie = $1", {Value::Int(cookie)}, nullptr);
    }));
    return;
  }
  MutexLock hold(lock_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->cookie == cookie) {
      entries_.erase(it);
      return;
    }
  }
}

size_t CookieStore::size() const {
  if (central_) {
    size_t count = 0;
    Complain(central_->Run([&](Connection& db) {
      std::unique_ptr<Cursor> query = db.Select("SELECT count(*)::integer FROM quay_cookies", {});
      std::vector<Value> row;
      if (query->Next(row) && row.size() == 1 && row[0].type() == Value::Type::Int) {
        count = static_cast<size_t>(row[0].AsInt());
      }
    }));
    return count;
  }
  MutexLock hold(lock_);
  return entries_.size();
}

bool CookieStore::Contains(int32_t cookie) const {
  // Error serves only as a probe: has_value tells whether a row was found, so an entry whose error
  // text is empty still counts.
  if (central_) return Find(cookie, CookieEntry::Field::Error).has_value();
  MutexLock hold(lock_);
  for (const CookieEntry& entry : entries_) {
    if (entry.cookie == cookie) return true;
  }
  return false;
}

size_t CookieStore::PurgeExpired() {
  // Both branches compare OLE dates, which count days. An entry created at 12:00 has the fraction
  // 0.5; adding 0.0208 gives 0.5208, or 12:30. The time comes from clock_ even for the central
  // table, because created was written from local time too.
  const double now = ToOleDate(clock_());
  if (central_) {
    size_t dropped = 0;
    Complain(central_->Run([&](Connection& db) {
      dropped = static_cast<size_t>(
          db.Execute("DELETE FROM quay_cookies WHERE created + $1 < $2",
                     {Value::Double(kLifetimeDays), Value::Double(now)}, nullptr)
              .affected);
    }));
    return dropped;
  }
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
    // After a stop the flag is still set, and a new loop would end after its first purge.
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
  // The join happens with event_lock_ released, since the loop needs that lock to leave its wait
  // and see stop_. If no thread was started there is nothing to join.
  if (thread_.joinable()) thread_.join();
}

void CookieStore::Wake() {
  {
    MutexLock hold(event_lock_);
    // The flag outlasts the notification: set during a purge, when nobody waits, it makes the next
    // WaitFor return at once. Several requests before that merge into one purge.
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
    // Purging before the first wait clears entries that were already old at the start.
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
