/*
 * Lends out open database connections and takes them back when their lease ends. Take sorts out
 * expired sessions, tries the newest one left and otherwise opens a new one; End resets or checks
 * the session, then hands it to GiveBack or closes it. The idle list is shared between threads
 * under the mutex, and connections are moved out of it before they are tested or closed, so slow
 * calls do not hold the lock.
 */
#include "shared/db/session_pool.h"

#include <map>
#include <utility>

#include "shared/db/connection.h"
#include "shared/db/db_error.h"
#include "shared/db/provider_table.h"

namespace quay {

SessionPool::Lease::Lease(SessionPool* pool, std::unique_ptr<Connection> connection,
                          uint64_t version, AfterUse after)
    : pool_(pool), connection_(std::move(connection)), version_(version), after_(after) {}

SessionPool::Lease& SessionPool::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    // The session held so far must end first; overwriting the pointer would destroy it without
    // offering it to the pool.
    End();
    pool_ = std::exchange(other.pool_, nullptr);
    connection_ = std::move(other.connection_);
    version_ = other.version_;
    after_ = other.after_;
  }
  return *this;
}

SessionPool::Lease::~Lease() { End(); }

void SessionPool::Lease::Discard() noexcept {
  // Moving the connection out first leaves the lease empty, so the destructor's End finds nothing
  // to do.
  std::unique_ptr<Connection> connection = std::move(connection_);
  try {
    if (connection) connection->Close();
  } catch (const DbError&) {
    // The session is dropped whatever its rollback said.
  }
}

void SessionPool::Lease::End() noexcept {
  if (!connection_) return;
  const bool clean = after_ == AfterUse::Reset ? connection_->ResetForReuse()
                                               : connection_->Reusable();
  if (pool_ && clean) {
    pool_->GiveBack(std::move(connection_), version_);
  } else {
    Discard();
  }
}

SessionPool::SessionPool(std::u16string connect, Options options)
    : connect_(std::move(connect)), options_(options) {}

SessionPool::~SessionPool() = default;

SessionPool& SessionPool::For(const std::u16string& connect) {
  // Never destroyed: a lease may end on any thread up to the process's exit.
  static Mutex* const mutex = new Mutex;
  static auto* const pools = new std::map<std::u16string, std::unique_ptr<SessionPool>>;
  MutexLock lock(*mutex);
  std::unique_ptr<SessionPool>& pool = (*pools)[connect];
  if (!pool) pool = std::make_unique<SessionPool>(connect);
  return *pool;
}

SessionPool::Lease SessionPool::Take(AfterUse after) {
  // Read before any session is opened: if the providers change meanwhile, the lease carries the
  // older version and GiveBack will not keep it.
  const uint64_t version = ProviderTable::Global().Version();
  std::vector<Kept> stale;  // closed outside the lock: a close talks to the server
  std::unique_ptr<Connection> reused;
  {
    MutexLock lock(mutex_);
    const Clock::time_point oldest = Clock::now() - options_.idle_for;
    for (Kept& kept : idle_) {
      if (kept.since < oldest || kept.version != version) stale.push_back(std::move(kept));
    }
    // Removes the entries just moved from, now null. The others keep their order, so the back is
    // still the newest.
    std::erase_if(idle_, [](const Kept& kept) { return kept.connection == nullptr; });
    if (!idle_.empty()) {
      reused = std::move(idle_.back().connection);
      idle_.pop_back();
    }
  }
  stale.clear();
  // Looked at again: the server may have ended the session while it was kept.
  if (reused && reused->Reusable()) return Lease(this, std::move(reused), version, after);
  reused.reset();
  auto connection = std::make_unique<Connection>();
  connection->Open(connect_);
  return Lease(this, std::move(connection), version, after);
}

size_t SessionPool::Idle() const {
  MutexLock lock(mutex_);
  return idle_.size();
}

void SessionPool::GiveBack(std::unique_ptr<Connection> connection, uint64_t version) noexcept {
  if (version != ProviderTable::Global().Version()) return;  // closes it
  {
    MutexLock lock(mutex_);
    // With the default of 32, a session returned while 32 are idle is not kept.
    if (idle_.size() < options_.max_idle) {
      idle_.push_back(Kept{std::move(connection), Clock::now(), version});
      return;
    }
  }
  // Over the bound, the session closes here, outside the lock.
}

}  // namespace quay
