// CentralStore: the connection through which the hosts of one site share their state in the
// central PostgreSQL database (SiteConfig's state = central): the open transfers, their
// owners and uploads. Its tables are made on first use, under a lock of the database, so
// hosts starting at once do not trip over each other.
//
// The store's calls run on sessions of the process's pool for its connection string
// (SessionPool), at most `sessions` at once: a call beyond them waits for one to end. A session
// whose call failed is dropped, so the next call meets a fresh one. Every call is written to be
// right against the calls of other hosts, so calls of one host need not take turns either.
// A host holds a few stores (the component's cookies, the owners, the uploads, the logins), so
// its connections to the central database stay few whatever its load. Any thread may call Run.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "shared/mutex.h"
#include "shared/status.h"

namespace quay {

class Connection;
class SessionPool;

class CentralStore {
 public:
  static constexpr size_t kSessions = 4;

  explicit CentralStore(std::u16string connect, size_t sessions = kSessions);
  ~CentralStore();
  CentralStore(const CentralStore&) = delete;
  CentralStore& operator=(const CentralStore&) = delete;

  // Runs `fn` with a session, outside any transaction unless `fn` begins one (a transaction
  // `fn` leaves open is rolled back). A DbError thrown by `fn` drops the session (rolling back
  // what it began) and comes back as an error with the database's text.
  Status Run(const std::function<void(Connection&)>& fn) EXCLUDES(mutex_);

  const std::u16string& connect() const { return connect_; }

 private:
  // Makes the tables that are missing, once per store.
  void LayOut(Connection& db);

  const std::u16string connect_;
  SessionPool& pool_;
  const size_t sessions_;
  Mutex mutex_;
  CondVar ended_;                   // a call ended: a waiting one may start
  size_t running_ GUARDED_BY(mutex_) = 0;
  std::atomic<bool> laid_out_{false};
};

}  // namespace quay
