// SiteAccounts: the site's accounts as the accounts file holds them now, for every request
// thread of the site.
//
// Made from the accounts read at start. With Follow(path), Refresh() looks at the file at most
// once per interval (FileWatch) and reads it again when it changed: a new account logs in and
// a removed one no longer does, without a restart. A version of the file that cannot be read
// or parsed (a hand edit caught halfway, a typo) leaves the accounts as they were and is
// logged once, with its reason. The queries read one version whole: Current() hands out a
// snapshot that a later reload does not touch. Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "hosts/harborsite/auth/account_store.h"
#include "shared/file_watch.h"
#include "shared/mutex.h"

namespace quay {

class SiteAccounts {
 public:
  using LogSink = std::function<void(const std::string& line)>;

  explicit SiteAccounts(AccountStore accounts);
  SiteAccounts(const SiteAccounts&) = delete;
  SiteAccounts& operator=(const SiteAccounts&) = delete;

  // From now on follows the file at `path` (read once more at the next Refresh); failures
  // go to `log` (standard error by default). Before the first Refresh.
  void Follow(std::string path, std::chrono::milliseconds interval = std::chrono::seconds(1),
              LogSink log = nullptr) EXCLUDES(mutex_);
  // Reads the file again when it is due and changed.
  void Refresh() EXCLUDES(mutex_);

  std::shared_ptr<const AccountStore> Current() const EXCLUDES(mutex_);
  // Grows by one each time another version of the file was taken.
  uint64_t generation() const EXCLUDES(mutex_);

  // The AccountStore queries, on the current version.
  bool Verify(const std::string& name, const std::string& password) const {
    return Current()->Verify(name, password);
  }
  bool MayTransfer(const std::string& name, const std::string& location) const {
    return Current()->MayTransfer(name, location);
  }
  bool IsAdmin(const std::string& name) const { return Current()->IsAdmin(name); }
  bool MayRead(const std::string& name, const std::string& location) const {
    return Current()->MayRead(name, location);
  }

 private:
  mutable Mutex mutex_;
  std::shared_ptr<const AccountStore> accounts_ GUARDED_BY(mutex_);
  uint64_t generation_ GUARDED_BY(mutex_) = 0;
  std::string path_ GUARDED_BY(mutex_);  // empty: not followed
  std::unique_ptr<FileWatch> watch_ PT_GUARDED_BY(mutex_);
  LogSink log_ GUARDED_BY(mutex_);
};

}  // namespace quay
