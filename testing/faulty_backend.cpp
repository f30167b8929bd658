#include "testing/faulty_backend.h"

#include <algorithm>
#include <stdexcept>

#include "shared/db/db_error.h"
#include "shared/text.h"

namespace quay::testing {

FaultProfile FaultProfile::For(const std::u16string& provider) {
  if (EqualsIgnoreCase(provider, u"PostgreSQL")) {
    return {u"could not extend file \"base/16384/16385\": No space left on device", true, true};
  }
  return {u"database is locked", false, false};
}

FaultProfile FaultProfile::SqliteDiskFull() {
  return {u"database or disk is full", false, false, true};
}

void FaultCounter::Arm(std::vector<int64_t> at) {
  at_ = std::move(at);
  calls_ = 0;
  failed_ = 0;
  trace_.clear();
}

bool FaultCounter::Next(const char* kind, const std::string& sql) {
  ++calls_;
  trace_.push_back(std::string(kind) + (sql.empty() ? "" : ": " + sql.substr(0, 100)));
  if (std::find(at_.begin(), at_.end(), calls_) == at_.end()) return false;
  ++failed_;
  return true;
}

FaultyBackend::FaultyBackend(std::unique_ptr<Backend> inner, FaultProfile profile,
                             std::shared_ptr<FaultCounter> counter)
    : inner_(std::move(inner)), profile_(std::move(profile)), counter_(std::move(counter)) {}

void FaultyBackend::Point(const char* kind, const std::string& sql) {
  if (counter_->Next(kind, sql)) Fail();
}

void FaultyBackend::Fail() {
  if (profile_.rollsBack && in_transaction_) {
    in_transaction_ = false;
    inner_->Rollback();
  } else if (profile_.abortsTransaction && in_transaction_) {
    // The server met the error inside the transaction: whatever follows is refused until a
    // rollback (to a savepoint or of the whole).
    if (copying_) {
      copying_ = false;
      inner_->CopyAbort();
    } else {
      try {
        (void)inner_->Execute("SELECT 1/0", {}, nullptr);
      } catch (const DbError&) {
      }
    }
  }
  queued_ = false;
  throw DbError(DbError::kFail, profile_.text);
}

std::unique_ptr<Cursor> FaultyBackend::Query(const std::u16string& sql, bool describe) {
  Point("Query", ToUtf8(sql));
  queued_ = false;
  return inner_->Query(sql, describe);
}

std::unique_ptr<Cursor> FaultyBackend::Select(const std::string& sql,
                                              const std::vector<Value>& params) {
  Point("Select", sql);
  queued_ = false;
  return inner_->Select(sql, params);
}

ExecResult FaultyBackend::Execute(const std::string& sql, const std::vector<Value>& params,
                                  const std::vector<ColumnInfo>* returning) {
  Point("Execute", sql);
  queued_ = false;
  return inner_->Execute(sql, params, returning);
}

void FaultyBackend::ExecuteLater(const std::string& sql, const std::vector<Value>& params,
                                 const std::vector<ColumnInfo>* returning,
                                 const std::function<void(ExecResult&)>& done) {
  Point("ExecuteLater", sql);
  queued_ = profile_.queues;
  inner_->ExecuteLater(sql, params, returning, done);
}

void FaultyBackend::Drain() {
  // An engine that answers every statement at once has nothing a drain could fail on.
  if (queued_) Point("Drain", "");
  queued_ = false;
  inner_->Drain();
}

void FaultyBackend::Begin() {
  Point("Begin", "");
  inner_->Begin();
  in_transaction_ = true;
}

void FaultyBackend::Commit() {
  if (counter_->Next("Commit", "")) {
    queued_ = false;
    if (profile_.abortsTransaction || profile_.rollsBack) {
      // The engine ended the transaction: a failed COMMIT rolls back.
      in_transaction_ = false;
      inner_->Rollback();
    }
    throw DbError(DbError::kFail, profile_.text);
  }
  queued_ = false;
  in_transaction_ = false;
  inner_->Commit();
}

void FaultyBackend::Rollback() {
  queued_ = false;
  in_transaction_ = false;
  copying_ = false;
  inner_->Rollback();
}

void FaultyBackend::CopyIn(const std::string& sql) {
  Point("CopyIn", sql);
  queued_ = false;
  inner_->CopyIn(sql);
  copying_ = true;
}

void FaultyBackend::CopyData(const char* data, size_t size) {
  Point("CopyData", "");
  try {
    inner_->CopyData(data, size);
  } catch (const DbError&) {
    copying_ = false;  // a refused send ends the COPY
    throw;
  }
}

void FaultyBackend::CopyEnd() {
  Point("CopyEnd", "");
  copying_ = false;
  inner_->CopyEnd();
}

void FaultyBackend::CopyAbort() noexcept {
  copying_ = false;
  inner_->CopyAbort();
}

FaultyProvider::FaultyProvider(const std::u16string& name)
    : FaultyProvider(name, FaultProfile::For(name)) {}

FaultyProvider::FaultyProvider(const std::u16string& name, FaultProfile profile)
    : name_(name),
      profile_(std::move(profile)),
      counter_(std::make_shared<FaultCounter>()),
      real_(ProviderTable::Global().Find(name)) {
  if (!real_) throw std::logic_error("no such provider: " + ToUtf8(name));
  ProviderTable::Global().Register(
      name, [real = real_, profile = profile_, counter = counter_](const ConnectionString& cs) {
        return std::make_unique<FaultyBackend>(real(cs), profile, counter);
      });
}

FaultyProvider::~FaultyProvider() { ProviderTable::Global().Register(name_, real_); }

}  // namespace quay::testing
