/*
 * Turns the calls of a transfer into history records. Watch notes the time and arguments before a
 * call, and Record takes them with the output afterwards. An opening puts a record into open_
 * under its cookie; an import, a reported error or a clear takes it out and passes it to End,
 * while Expire ends those left too long. The mutex guards open_, and a failing store is reported
 * to standard error without failing the call.
 */
#include "hosts/harborsite/api/transfer_recorder.h"

#include <iostream>

#include "hosts/harborsite/api/api_bridge.h"
#include "hosts/harborsite/history/site_time.h"
#include "shared/text.h"

namespace quay {
namespace {

// The component forgets a transfer after 30 minutes; so does the history.
constexpr auto kOpenLifetime = std::chrono::minutes(30);

// A missing or non-integer cookie becomes -1, which Record never looks up.
int32_t Cookie(const nlohmann::json& json, const char* key) {
  const auto it = json.find(key);
  if (it == json.end() || !it->is_number_integer()) return -1;
  return static_cast<int32_t>(it->get<int64_t>());
}

std::string Text(const nlohmann::json& json, const char* key) {
  const auto it = json.find(key);
  return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

TransferRecorder::TransferRecorder(std::unique_ptr<HistoryStore> store, const ApiBridge& bridge)
    : bridge_(bridge), store_(std::move(store)) {}

void TransferRecorder::Report(const std::string& error) const {
  std::cerr << "harborsite: " << error << std::endl;
}

TransferRecorder::Watched TransferRecorder::Watch(const std::string& account,
                                                  const std::string& method,
                                                  const nlohmann::json& input) const {
  Watched watched{account, method, input, EpochNow(), "", std::nullopt};
  if (!store_) return watched;
  // Record compares method names exactly, so a name the object knows is replaced by its declared
  // form; an unknown one stays as given.
  if (const MethodDesc* desc = bridge_.Find(method)) {
    watched.method.assign(desc->name.begin(), desc->name.end());  // the method's own spelling
  }
  if (watched.method == "ParseDataToStore") watched.begun = EpochNow();  // the call's own time
  return watched;
}

void TransferRecorder::Record(const Watched& watched, const nlohmann::json& output) {
  if (!store_) return;
  const std::string& method = watched.method;
  TransferRecord record;
  record.location = Text(watched.input, "strLocation");
  record.account = watched.account;
  record.started = watched.begun;

  if (method == "InitialSchema") {
    const int32_t cookie = Cookie(output, "p_nCookie");
    nlohmann::json answer;
    std::string opening;
    // An opening can return normally and still have been refused, so the cookie is asked for its
    // error text. This runs before the lock, so other recordings do not wait for the component. If
    // the question itself fails, the transfer counts as begun.
    if (bridge_.Call("GetError", {{"nCookie", cookie}}, &answer).ok()) {
      opening = Text(answer, "pVal");
    }
    MutexLock lock(mutex_);
    // Stale entries are ended first, before a reused cookie could overwrite one of them below.
    Expire();
    if (!opening.empty()) {
      record.ended = EpochNow();
      record.outcome = opening;
      record.failure = FailureKind::Refused;
      if (const Status added = store_->Add(record); !added.ok()) Report(added.message());
      return;
    }
    if (shared_) record.cookie = cookie;
    if (const Status begun = store_->Begin(record); !begun.ok()) {
      Report(begun.message());
      return;
    }
    // The age is kept on the steady clock, so setting the system time neither expires a transfer
    // early nor keeps it longer.
    open_[cookie] = Open{record, std::chrono::steady_clock::now()};
    return;
  }

  const char* cookie_key = method == "ParseDataToStore" ? "nCookie" : "nCookieId";
  if (method != "ParseDataToStore" && method != "ReportError" && method != "ClearCookie") return;
  const int32_t cookie = Cookie(watched.input, cookie_key);
  MutexLock lock(mutex_);
  const auto it = cookie == -1 ? open_.end() : open_.find(cookie);
  bool known = it != open_.end();
  if (known) {
    // The opening's record replaces the one built above, so started and location are those of the
    // opening. Erasing the entry means that a ClearCookie after an import finds nothing in open_.
    record = it->second.record;
    open_.erase(it);
  } else if (shared_ && cookie != -1) {
    // Begun at another host of the site.
    std::optional<TransferRecord> begun;
    if (const Status found = store_->FindOpen(cookie, &begun); !found.ok()) {
      Report(found.message());
    } else if (begun) {
      record = *begun;
      known = true;
    }
  }
  if (method == "ClearCookie") {
    // Clearing a transfer that never began here (a refused opening) records nothing more.
    if (known) End(record, FailureKind::Abandoned, "", {});
    return;
  }
  if (method == "ParseDataToStore") {
    const std::string outcome = Text(output, "p_strError");
    const bool failed = OutcomeFailed(outcome);
    // Measured from this call and not from the opening: opened at 100, imported from 160 to 175,
    // the record keeps started 100 and gets 15 import seconds.
    record.import_seconds = EpochNow() - watched.begun;
    record.transport = watched.transport;
    record.wire_bytes = watched.wire_bytes;
    // The rows each table took, as the import counted them.
    std::vector<TableRows> tables;
    std::vector<ImportedTable> imported;
    if (!failed && cookie != -1 && bridge_.TakeImportedTables(cookie, &imported)) {
      for (const ImportedTable& t : imported) {
        tables.push_back({ToUtf8(t.table), t.read, t.inserted, t.updated});
      }
    }
    tables = ImportedTables(outcome, std::move(tables));
    // Worked out before the call to End, because that call moves tables away.
    const std::optional<int64_t> moved = ImportMoved(outcome, tables);
    End(record, failed ? FailureKind::Import : FailureKind::None, outcome, std::move(tables),
        moved);
    return;
  }
  // The client's own text is the outcome here. If it does not count as a failure, the transfer
  // ends as a success; an unknown cookie still gets a record, built from this call alone.
  const std::string reported = Text(watched.input, "strError");
  End(record, OutcomeFailed(reported) ? FailureKind::Client : FailureKind::None, reported, {});
}

void TransferRecorder::End(TransferRecord record, FailureKind failure, const std::string& outcome,
                           std::vector<TableRows> tables, std::optional<int64_t> moved) {
  record.ended = EpochNow();
  record.failure = failure;
  record.outcome = outcome;
  record.rows_moved = moved;
  record.tables = std::move(tables);
  // A record with an id is already in the store and is completed; one without is added whole.
  const Status stored = record.id != 0 ? store_->Finish(record) : store_->Add(record);
  if (!stored.ok()) Report(stored.message());
}

// The caller must hold the mutex, since this walks and erases open_.
void TransferRecorder::Expire() {
  const auto now = std::chrono::steady_clock::now();
  for (auto it = open_.begin(); it != open_.end();) {
    if (now - it->second.opened <= kOpenLifetime) {
      ++it;
      continue;
    }
    // Copied before the erase destroys it; erase also returns the next valid iterator.
    TransferRecord record = it->second.record;
    it = open_.erase(it);
    End(record, FailureKind::Abandoned, "", {});
  }
  // A transfer a host began and could not end (it was killed) is ended by the others, once it
  // is older than any transfer the component keeps.
  if (shared_ && now - last_abandon_ > std::chrono::minutes(1)) {
    // Set before the attempt, so a failing store is also asked at most once a minute.
    last_abandon_ = now;
    // Store times are in seconds: at 10000 the limit is 10000 - 1800 = 8200.
    const double before =
        EpochNow() - std::chrono::duration<double>(kOpenLifetime).count();
    if (const Status ended = store_->AbandonOpen(before, EpochNow()); !ended.ok()) {
      Report(ended.message());
    }
  }
}

}  // namespace quay
