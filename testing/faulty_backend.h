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
// Row reads are fault points of their own, numbered within the read they belong to: the
// ReadPoint {call, row} is the row-th Next of the cursor that the call-th fault point (a
// Query or Select) opened, the Next that finds the end included. So aiming at "the 3rd row of
// this read" does not renumber the calls, and a loop over the calls stays as it is. A read
// whose rows the engine hands over with the answer (FaultProfile::bufferedReads) has no row
// points: it fails when opened or not at all.
//
// How an engine fails (FaultProfile::For):
//   SQLite: "database is locked", as when another connection holds the lock past the busy
//     timeout; the statement does nothing and the transaction stays open (a COMMIT too). A
//     read that breaks halfway meets "disk I/O error" and the transaction stays open.
//   PostgreSQL: a full disk; inside a transaction the server aborts the transaction (a COPY
//     in progress is ended), a failed commit ends it rolled back. A streaming read (COPY out,
//     or row by row inside a transaction) that breaks halfway meets a failed block read: the
//     read ends and a transaction around it is aborted. Select and a described Query get
//     their rows whole with the answer.
//   ODBC: the connection to the server lost (MariaDB's driver's text); the transaction stays
//     as it was; reads stream (the driver reads the rows itself, but hands them over one by
//     one).
// FaultProfile::SqliteDiskFull: SQLite's "database or disk is full" (for a read too: a sort
//   spills to a temporary file), after which SQLite may roll the whole transaction back by
//   itself; this profile always does.
// Whether a transaction is still open after a failure is the real engine's answer
// (Backend::TransactionOpen), which the profile has left as the engine would.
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
  std::u16string text;             // the engine's own message
  bool queues = false;             // ExecuteLater may hold statements until Drain
  bool abortsTransaction = false;  // the transaction refuses everything until a rollback
  bool rollsBack = false;          // the engine rolls the transaction back by itself
  std::u16string readText;         // the engine's message when a read breaks halfway
  bool bufferedReads = false;      // Select and a described Query arrive whole: no row points

  static FaultProfile For(const std::u16string& provider);
  static FaultProfile SqliteDiskFull();
};

// The row-th read (1-based) of the cursor that the call-th fault point opened.
struct ReadPoint {
  int64_t call = 0;
  int64_t row = 0;
};

// Which calls and row reads fail, and what passed so far.
class FaultCounter {
 public:
  // Fails the fault points numbered in `at` (1-based) and the row reads in `reads` from now
  // on; resets the count. Cursors opened before stop counting their rows.
  void Arm(std::vector<int64_t> at, std::vector<ReadPoint> reads = {});
  // Counts again from 0, failing nothing.
  void Disarm() { Arm({}); }

  int64_t calls() const { return calls_; }
  int64_t failed() const { return failed_; }
  // What each fault point since Arm was ("Execute: INSERT INTO ..."), for messages.
  const std::vector<std::string>& trace() const { return trace_; }
  // Per fault point since Arm (same index as trace): the row reads of the cursor it opened
  // (0 for a call that opened none, or one whose rows came whole).
  const std::vector<int64_t>& reads() const { return reads_; }

  // Counts one fault point; true when it is to fail.
  [[nodiscard]] bool Next(const char* kind, const std::string& sql);
  // Which arming the counts belong to: a cursor keeps it, with the number of the call that
  // opened it, to count its rows under.
  uint64_t generation() const { return generation_; }
  // Counts one row read of the cursor opened by `call` of arming `generation`; true when it
  // is to fail.
  [[nodiscard]] bool NextRead(uint64_t generation, int64_t call);

 private:
  std::vector<int64_t> at_;
  std::vector<ReadPoint> read_at_;
  int64_t calls_ = 0;
  int64_t failed_ = 0;
  uint64_t generation_ = 0;
  std::vector<std::string> trace_;
  std::vector<int64_t> reads_;
};

class FaultyBackend : public Backend {
 public:
  FaultyBackend(std::unique_ptr<Backend> inner, FaultProfile profile,
                std::shared_ptr<FaultCounter> counter);

  std::unique_ptr<Cursor> Query(const std::string& sql, bool describe) override;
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
  bool TransactionOpen() const noexcept override { return inner_->TransactionOpen(); }
  void SetExactValues(bool on) override {
    exact_ = on;
    inner_->SetExactValues(on);
  }

 private:
  friend class FaultyCursor;

  // Counts a fault point; when it is to fail, leaves the session as the engine would and
  // throws the engine's error. Returns the point's number.
  int64_t Point(const char* kind, const std::string& sql);
  // A cursor that counts its rows as fault points, or `inner` itself when its rows came whole.
  std::unique_ptr<Cursor> Counted(std::unique_ptr<Cursor> inner, int64_t call, bool whole);
  // Leaves the session as the engine leaves it after a failure and throws `text`.
  [[noreturn]] void Fail(const std::u16string& text);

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
