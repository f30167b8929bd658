// TransferRecorder: turns the API calls that drive a transfer into the site's history.
//
// The site server shows it every call it ran for an account through the API: Watch() before
// the call, Record() after it answered; an import's rows per table are the component's own
// count (IImportReport). InitialSchema begins a transfer under its cookie
// (or records it as refused at once when GetError has a text); ParseDataToStore, ReportError
// and ClearCookie end it. A transfer left open longer than the component keeps it is recorded
// as abandoned. Failures of the history store never fail a call: they go to standard error.
// The text log is the component's and is not touched. Thread-safe: any request thread may
// call it; writes to the store are serialised by its lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "hosts/harborsite/history/history_store.h"
#include "hosts/harborsite/history/transfer_record.h"
#include "shared/mutex.h"

namespace quay {

class ApiBridge;

class TransferRecorder {
 public:
  // What Watch saw before the call.
  struct Watched {
    std::string account;
    std::string method;
    nlohmann::json input;
    double begun = 0;
    // An import's transport and bytes on the wire, as the site server tells them.
    std::string transport;
    std::optional<int64_t> wire_bytes;
  };

  // `store` null: nothing is recorded. `bridge` asks the component for an opening's error, a
  // method's own spelling and what an import stored.
  TransferRecorder(std::unique_ptr<HistoryStore> store, const ApiBridge& bridge);

  Watched Watch(const std::string& account, const std::string& method,
                const nlohmann::json& input) const;
  // The hosts of the site share their state (SiteConfig): a transfer begun at one host may
  // end at another, which finds it in the history by its cookie.
  void ShareWithOtherHosts() { shared_ = true; }
  void Record(const Watched& watched, const nlohmann::json& output);

 private:
  struct Open {
    TransferRecord record;
    std::chrono::steady_clock::time_point opened;
  };

  // Ends the transfer: `moved` is what an import moved (nothing for any other end).
  void End(TransferRecord record, FailureKind failure, const std::string& outcome,
           std::vector<TableRows> tables, std::optional<int64_t> moved = std::nullopt)
      REQUIRES(mutex_);
  void Expire() REQUIRES(mutex_);
  void Report(const std::string& error) const;

  const ApiBridge& bridge_;
  Mutex mutex_;
  std::unique_ptr<HistoryStore> store_ PT_GUARDED_BY(mutex_);
  std::map<int32_t, Open> open_ GUARDED_BY(mutex_);  // by cookie
  bool shared_ = false;
  // When Expire last ended the transfers that hosts of the site left running.
  std::chrono::steady_clock::time_point last_abandon_ GUARDED_BY(mutex_);
};

}  // namespace quay
