#include "hosts/harborsite/auth/site_accounts.h"

#include <iostream>
#include <utility>

namespace quay {

SiteAccounts::SiteAccounts(AccountStore accounts)
    : accounts_(std::make_shared<const AccountStore>(std::move(accounts))) {}

void SiteAccounts::Follow(std::string path, std::chrono::milliseconds interval, LogSink log) {
  MutexLock lock(mutex_);
  path_ = std::move(path);
  watch_ = std::make_unique<FileWatch>(interval);
  log_ = log ? std::move(log) : [](const std::string& line) { std::cerr << line << std::endl; };
}

void SiteAccounts::Refresh() {
  MutexLock lock(mutex_);
  if (!watch_) return;
  FileStamp before;
  if (!watch_->Due(path_, FileWatch::Clock::now(), &before)) return;
  auto read = std::make_shared<AccountStore>();
  // A missing file is no account at start, but while the site runs it is a file being
  // replaced or removed by mistake: the accounts stay.
  Status loaded = before.exists ? read->Load(path_)
                                : Status::Error("cannot read " + path_ + ": it does not exist");
  if (!FileWatch::Settled(path_, before)) return;  // changed while read: read it next time
  if (!loaded.ok()) {
    watch_->Refused(before);
    log_("harborsite: " + loaded.message() +
         " (the accounts file is being written, or is broken: the accounts read before stay in "
         "use until it is whole)");
    return;
  }
  watch_->Loaded(before);
  accounts_ = std::move(read);
  ++generation_;
}

std::shared_ptr<const AccountStore> SiteAccounts::Current() const {
  MutexLock lock(mutex_);
  return accounts_;
}

uint64_t SiteAccounts::generation() const {
  MutexLock lock(mutex_);
  return generation_;
}

}  // namespace quay
