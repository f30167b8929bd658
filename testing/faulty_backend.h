// FaultyBackend: a test's way to make the database fail at a chosen point. It passes every
// call to a real backend and fails the n-th fault point with the text the real engine gives,
// leaving the real session as the engine would after such a failure. A FaultyProvider puts
// it around every backend that a provider of the provider table opens, so a whole import
// (or anything else that opens its own Connection) runs through it unchanged.
//
// Fault points, counted together over every backend of one FaultyProvider: Begin, Execute,
// ExecuteLater, Drain (where the engine queues, and only with statements queued since the
// last answer), Commit, Query and Select (a streaming PostgreSQL read goes through COPY out),
// CopyIn, CopyData and CopyEnd. Rollback and CopyAbort never fail: they are how callers
// clean up.
//
// How an engine fails (FaultProfile::For):
//   SQLite: "database is locked", as when another connection holds the lock past the busy
//     timeout; the statement does nothing and the transaction stays open.
//   PostgreSQL: a full disk; inside a transaction the server aborts the transaction (a COPY
//     in progress is ended), a failed commit ends it rolled back.
// FaultProfile::SqliteDiskFull: SQLite's "database or disk is full", after which SQLite may
//   roll the whole transaction back by itself; this profile always does.
//
// One thread at a time per backend; the counter is shared and not locked, so use it from one
// test thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shared/db/backend.h"
#include "shared/db/provider_table.h"

namespace quay::testing {

struct FaultProfile {
  std::u16string text;          // the engine's own message
  bool queues = false;          // ExecuteLater may hold statements until Drain
  bool abortsTransaction = false;  // the transaction refuses everything until a rollback
  bool rollsBack = false;          // the engine rolls the transaction back by itself

  static FaultProfile For(const std::u16string& provider);
  static FaultProfile SqliteDiskFull();
};

// Which calls fail, and what passed so far.
class FaultCounter {
 public:
  // Fails the fault points numbered in `at` (1-based) from now on; resets the count.
  void Arm(std::vector<int64_t> at);
  // Counts again from 0, failing nothing.
  void Disarm() { Arm({}); }

  int64_t calls() const { return calls_; }
  int64_t failed() const { return failed_; }
  // What each fault point since Arm was ("Execute: INSERT INTO ..."), for messages.
  const std::vector<std::string>& trace() const { return trace_; }

  // Counts one fault point; true when it is to fail.
  [[nodiscard]] bool Next(const char* kind, const std::string& sql);

 private:
  std::vector<int64_t> at_;
  int64_t calls_ = 0;
  int64_t failed_ = 0;
  std::vector<std::string> trace_;
};

class FaultyBackend : public Backend {
 public:
  FaultyBackend(std::unique_ptr<Backend> inner, FaultProfile profile,
                std::shared_ptr<FaultCounter> counter);

  std::unique_ptr<Cursor> Query(const std::u16string& sql, bool describe) override;
  std::unique_ptr<Cursor> Select(const std::string& sql, const std::vector<Value>& params) override;
  ExecResult Execute(const std::string& sql, const std::vector<Value>& params,
                     const std::vector<ColumnInfo>* returning) override;
  void ExecuteLater(const std::string& sql, const std::vector<Value>& params,
                    const std::vector<ColumnInfo>* returning,
                    const std::function<void(ExecResult&)>& done) override;
  void Drain() override;
  void Begin() override;
  void Commit() override;
  void Rollback() override;
  bool SupportsCopy() const override { return inner_->SupportsCopy(); }
  void CopyIn(const std::string& sql) override;
  void CopyData(const char* data, size_t size) override;
  void CopyEnd() override;
  void CopyAbort() noexcept override;
  const Dialect& dialect() const override { return inner_->dialect(); }

 private:
  // Counts a fault point; when it is to fail, leaves the session as the engine would and
  // throws the engine's error.
  void Point(const char* kind, const std::string& sql);
  [[noreturn]] void Fail();

  std::unique_ptr<Backend> inner_;
  FaultProfile profile_;
  std::shared_ptr<FaultCounter> counter_;
  bool in_transaction_ = false;
  bool copying_ = false;
  bool queued_ = false;  // ExecuteLater since the last call that answers the queue
};

// While it lives, the provider `name` of the global provider table opens its backends inside
// FaultyBackends that share one counter. Restores the provider when destroyed.
class FaultyProvider {
 public:
  explicit FaultyProvider(const std::u16string& name);
  FaultyProvider(const std::u16string& name, FaultProfile profile);
  ~FaultyProvider();
  FaultyProvider(const FaultyProvider&) = delete;
  FaultyProvider& operator=(const FaultyProvider&) = delete;

  FaultCounter& counter() { return *counter_; }
  const FaultProfile& profile() const { return profile_; }

 private:
  std::u16string name_;
  FaultProfile profile_;
  std::shared_ptr<FaultCounter> counter_;
  BackendFactory real_;
};

}  // namespace quay::testing
