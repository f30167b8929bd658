// SessionPool: open sessions with one database, kept for reuse. A new PostgreSQL session costs
// a server process, an authentication and cold catalog caches (over 20 ms on a small machine);
// a site that imports into, and keeps its shared state in, the central database would pay that
// for every import and every lock it holds. The pool keeps sessions that ended clean
// (Connection::Reusable: open, outside any transaction, nothing under way, no record set still
// reading), resets them to what a new session would be (settings, prepared statements,
// temporary tables and session locks end; a user whose statements leave nothing behind may
// skip that, AfterUse::Keep) and hands them out again, newest first; one left idle longer than `idle_for` is
// closed, never handed out, as is one opened before the process's providers changed
// (ProviderTable::Version). A session that did not end clean is closed with its lease, as a
// Connection of its own would be. Engines whose sessions are cheap or may hold state this layer
// cannot see (SQLite, ODBC) are never kept: Take opens them afresh.
//
// The pool bounds what it keeps (`max_idle`), not what is in use: its callers bound their own
// concurrency (CentralStore's sessions, the site's imports at once), so that no caller ever
// waits for a session another caller holds, and no two can wait for each other.
//
// Thread-safe. For gives the process's pool of a connection string, which lives as long as the
// process; a pool made by its constructor closes what it keeps when destroyed, after every
// lease it gave has ended.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shared/mutex.h"

namespace quay {

class Connection;

class SessionPool {
 public:
  using Clock = std::chrono::steady_clock;

  struct Options {
    // Sessions kept for reuse at most: as many as a site host holds at once by default (its
    // shared state and its imports), so a busy host does not close and reopen them.
    size_t max_idle = 32;
    std::chrono::seconds idle_for{60};     // a session idle longer is closed, not reused
  };

  // What a lease's end does to a clean session before the pool keeps it.
  enum class AfterUse {
    Reset,  // makes it as a new session would be: for users whose statements may change it
    Keep,   // keeps it as it is: for users whose statements leave nothing behind (no settings,
            // no temporary tables, no session locks), which keep their prepared statements
  };

  // A session taken from the pool, given back when the lease ends (or closed, see above).
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& other) noexcept = default;
    Lease& operator=(Lease&& other) noexcept;
    ~Lease();

    Connection& operator*() const { return *connection_; }
    Connection* operator->() const { return connection_.get(); }
    explicit operator bool() const { return connection_ != nullptr; }

    // Closes the session now instead of giving it back: for a session that failed in a way
    // its state cannot tell (the caller's work was cut off half way).
    void Discard() noexcept;

   private:
    friend class SessionPool;
    Lease(SessionPool* pool, std::unique_ptr<Connection> connection, uint64_t version,
          AfterUse after);
    void End() noexcept;

    SessionPool* pool_ = nullptr;
    std::unique_ptr<Connection> connection_;
    uint64_t version_ = 0;  // the providers' version it was opened under
    AfterUse after_ = AfterUse::Reset;
  };

  explicit SessionPool(std::u16string connect) : SessionPool(std::move(connect), Options()) {}
  SessionPool(std::u16string connect, Options options);
  ~SessionPool();
  SessionPool(const SessionPool&) = delete;
  SessionPool& operator=(const SessionPool&) = delete;

  // The process's pool for `connect`: one per connection string, made on first use.
  static SessionPool& For(const std::u16string& connect);

  // An open session: the newest idle one, or a new one. Throws DbError when a new session
  // cannot be opened.
  Lease Take(AfterUse after = AfterUse::Reset);

  // Sessions kept for reuse now.
  size_t Idle() const EXCLUDES(mutex_);

 private:
  struct Kept {
    std::unique_ptr<Connection> connection;
    Clock::time_point since;
    uint64_t version = 0;
  };

  void GiveBack(std::unique_ptr<Connection> connection, uint64_t version) noexcept
      EXCLUDES(mutex_);

  const std::u16string connect_;
  const Options options_;
  mutable Mutex mutex_;
  std::vector<Kept> idle_ GUARDED_BY(mutex_);  // oldest first
};

}  // namespace quay
