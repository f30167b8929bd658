// CentralStore: the connection through which the hosts of one site share their state in the
// central PostgreSQL database (SiteConfig's state = central): the open transfers, their
// owners and uploads. Its tables are made on first use, under a lock of the database, so
// hosts starting at once do not trip over each other.
//
// The store owns one connection, opened on first use and dropped after a failure so that the
// next call opens a fresh one; one lock serialises its callers, so any thread may call Run.
// A host holds a few stores (the component's cookies, the owners, the uploads), so its
// connections to the central database stay few whatever its load.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "shared/mutex.h"
#include "shared/status.h"

namespace quay {

class Connection;

class CentralStore {
 public:
  explicit CentralStore(std::u16string connect);
  ~CentralStore();
  CentralStore(const CentralStore&) = delete;
  CentralStore& operator=(const CentralStore&) = delete;

  // Runs `fn` with the connection, outside any transaction unless `fn` begins one.
  // A DbError thrown by `fn` drops the connection (rolling back what it began) and comes back
  // as an error with the database's text.
  Status Run(const std::function<void(Connection&)>& fn) EXCLUDES(mutex_);

  const std::u16string& connect() const { return connect_; }

 private:
  Connection& Open() REQUIRES(mutex_);

  const std::u16string connect_;
  Mutex mutex_;
  std::unique_ptr<Connection> connection_ GUARDED_BY(mutex_);
};

}  // namespace quay
