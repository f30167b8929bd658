// SiteHealth: what `GET /healthz` answers, for a load balancer in front of several hosts: 200
// while this host serves and reaches the central database, 503 once it drains (SIGTERM: it
// finishes what is in flight and takes nothing new) or while the database cannot be reached.
//
// The database is asked at most once per `recheck` (one cheap statement on a connection of
// its own), so a balancer polling every host often costs the database nothing more. The
// answer says nothing of the site beyond that; the reason of a failed check goes to standard
// error once per change. Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "shared/mutex.h"
#include "shared/status.h"

namespace quay {

class SiteHealth {
 public:
  // `probe` reaches the central database; its error says why it cannot.
  explicit SiteHealth(std::function<Status()> probe,
                      std::chrono::milliseconds recheck = std::chrono::seconds(2))
      : probe_(std::move(probe)), recheck_(recheck) {}

  // From now on the host answers 503: it is on its way out.
  void StartDraining() { draining_ = true; }
  bool draining() const { return draining_; }

  // The HTTP status and the one-line text of /healthz.
  struct Answer {
    int status;
    std::string text;
  };
  Answer Check();

  // Opens the central database of ./quaycfg.app (the application's "connect") and runs one
  // statement: the probe harborsite uses.
  static Status ProbeCentralDatabase();

 private:
  const std::function<Status()> probe_;
  const std::chrono::milliseconds recheck_;
  std::atomic<bool> draining_{false};
  Mutex mutex_;
  std::chrono::steady_clock::time_point checked_ GUARDED_BY(mutex_);
  bool checked_once_ GUARDED_BY(mutex_) = false;
  Status last_ GUARDED_BY(mutex_) = Status::Ok();
};

}  // namespace quay
