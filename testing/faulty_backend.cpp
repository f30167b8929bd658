#include "testing/faulty_backend.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "shared/db/db_error.h"
#include "shared/text.h"

namespace quay::testing {

FaultProfile FaultProfile::For(const std::u16string& provider) {
  FaultProfile p;
  const std::optional<DbEngine> engine = ProviderTable::Global().EngineOf(provider);
  if (engine == DbEngine::Odbc) {
    // MariaDB's driver losing its server: the error names the provider and the driver. A
    // failed statement leaves the transaction as it was.
    p.text = u"ODBC (MariaDB Unicode): [08S01] [ma-3.1.15]Lost connection to server during query";
    p.readText = p.text;
  } else if (engine == DbEngine::Postgres) {
    p.text = u"could not extend file \"base/16384/16385\": No space left on device";
    p.queues = true;
    p.abortsTransaction = true;
    p.readText = u"could not read block 7 in file \"base/16384/16385\": Input/output error";
    p.bufferedReads = true;
  } else {
    p.text = u"database is locked";
    p.readText = u"disk I/O error";
  }
  return p;
}

FaultProfile FaultProfile::SqliteDiskFull() {
  FaultProfile p;
  p.text = u"database or disk is full";
  p.rollsBack = true;
  p.readText = p.text;
  return p;
}

void FaultCounter::Arm(std::vector<int64_t> at, std::vector<ReadPoint> reads) {
  at_ = std::move(at);
  read_at_ = std::move(reads);
  calls_ = 0;
  failed_ = 0;
  ++generation_;
  trace_.clear();
  reads_.clear();
}

bool FaultCounter::Next(const char* kind, const std::string& sql) {
  ++calls_;
  trace_.push_back(std::string(kind) + (sql.empty() ? "" : ": " + sql.substr(0, 100)));
  reads_.push_back(0);
  if (std::find(at_.begin(), at_.end(), calls_) == at_.end()) return false;
  ++failed_;
  return true;
}

bool FaultCounter::NextRead(uint64_t generation, int64_t call) {
  if (generation != generation_ || call < 1 || call > calls_) return false;
  const int64_t row = ++reads_[static_cast<size_t>(call - 1)];
  const auto aimed = [&](const ReadPoint& p) { return p.call == call && p.row == row; };
  if (std::none_of(read_at_.begin(), read_at_.end(), aimed)) return false;
  ++failed_;
  return true;
}

// A cursor whose every Next is a fault point. A failing read ends the real cursor first (as
// the engine ends the statement), then leaves the session as the engine would.
class FaultyCursor : public Cursor {
 public:
  FaultyCursor(FaultyBackend& backend, std::unique_ptr<Cursor> inner, int64_t call)
      : backend_(backend),
        inner_(std::move(inner)),
        columns_(inner_->columns()),
        call_(call),
        generation_(backend.counter_->generation()) {}

  const std::vector<ColumnInfo>& columns() const override { return columns_; }

  bool Next(std::vector<Value>& row) override {
    // A broken read stays broken: asked again, it never passes for one that ended.
    if (!inner_) throw DbError(DbError::kFail, backend_.profile_.readText);
    if (done_) return false;
    if (backend_.counter_->NextRead(generation_, call_)) {
      inner_.reset();
      backend_.Fail(backend_.profile_.readText);
    }
    done_ = !inner_->Next(row);
    return !done_;
  }

 private:
  FaultyBackend& backend_;
  std::unique_ptr<Cursor> inner_;
  std::vector<ColumnInfo> columns_;
  int64_t call_;
  uint64_t generation_;
  bool done_ = false;
};

FaultyBackend::FaultyBackend(std::unique_ptr<Backend> inner, FaultProfile profile,
                             std::shared_ptr<FaultCounter> counter)
    : inner_(std::move(inner)), profile_(std::move(profile)), counter_(std::move(counter)) {}

int64_t FaultyBackend::Point(const char* kind, const std::string& sql) {
  if (counter_->Next(kind, sql)) Fail(profile_.text);
  return counter_->calls();
}

std::unique_ptr<Cursor> FaultyBackend::Counted(std::unique_ptr<Cursor> inner, int64_t call,
                                               bool whole) {
  if (whole && profile_.bufferedReads) return inner;
  return std::make_unique<FaultyCursor>(*this, std::move(inner), call);
}

void FaultyBackend::Fail(const std::u16string& text) {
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
  throw DbError(DbError::kFail, text);
}

std::unique_ptr<Cursor> FaultyBackend::Query(const std::string& sql, bool describe) {
  const int64_t call = Point("Query", sql);
  queued_ = false;
  // A described read takes the whole answer at once; a plain one may stream.
  return Counted(inner_->Query(sql, describe), call, describe);
}

std::unique_ptr<Cursor> FaultyBackend::Select(const std::string& sql,
                                              const std::vector<Value>& params) {
  const int64_t call = Point("Select", sql);
  queued_ = false;
  return Counted(inner_->Select(sql, params), call, true);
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
