/*
 * Answers health requests from a remembered probe result and renews it when it is older than the
 * recheck interval. The draining flag is read before the lock, so a draining host answers without
 * waiting for a probe.
 */
#include "hosts/harborsite/api/site_health.h"

#include <iostream>

#include "server/server_file.h"
#include "shared/db/connection.h"
#include "shared/db/db_error.h"
#include "shared/text.h"

namespace quay {

SiteHealth::Answer SiteHealth::Check() {
  if (draining_) return {503, "draining"};
  Status status = Status::Ok();
  {
    // Held during the probe as well: requests arriving meanwhile wait, then share its result.
    MutexLock lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (!checked_once_ || now - checked_ >= recheck_) {
      status = probe_();
      // Only a change between working and failing is logged. Fail, fail, ok gives two lines: the
      // first failure and the recovery.
      if (status.ok() != last_.ok() || (!checked_once_ && !status.ok())) {
        std::cerr << "harborsite: health: "
                  << (status.ok() ? std::string("the central database is reachable again")
                                  : status.message())
                  << std::endl;
      }
      last_ = status;
      checked_ = now;
      checked_once_ = true;
    } else {
      status = last_;
    }
  }
  if (!status.ok()) return {503, "unavailable: the central database cannot be reached"};
  return {200, "ok"};
}

Status SiteHealth::ProbeCentralDatabase() {
  // Read afresh at each probe, so a changed connect setting takes effect without a restart.
  ServerFile server;
  std::u16string error;
  if (server.ReadServerFile(kServerFilePath, error) != 0) {
    return Status::Error("the server file cannot be read: " + ToUtf8(error));
  }
  const std::optional<std::u16string> connect = server.AppSetting(u"connect");
  if (!connect || connect->empty()) return Status::Error("the server file names no database");
  try {
    Connection connection;
    connection.Open(*connect);
    connection.Execute(u"SELECT 1");
  } catch (const DbError& e) {
    return Status::Error("the central database: " + ToUtf8(e.text()));
  }
  return Status::Ok();
}

}  // namespace quay
