/*
 * Guards one shared backend and tracks the transaction open on it. Open obtains the backend from
 * the provider table, and later calls mostly reach it through backend(), which throws while the
 * connection is closed. The transaction calls keep in_transaction_ in step with the engine, and a
 * successful commit, a rollback or Close also detaches the registered savepoints.
 */
#include "shared/db/connection.h"

#include "shared/db/backend.h"
#include "shared/db/connection_string.h"
#include "shared/db/db_error.h"
#include "shared/db/provider_table.h"
#include "shared/db/savepoint.h"
#include "shared/text.h"

namespace quay {

Connection::Connection() = default;

Connection::~Connection() {
  try {
    Close();
  } catch (const DbError&) {
    // A failed rollback at destruction leaves nothing to report to.
  }
}

void Connection::Open(const std::u16string& connect, const std::u16string&, const std::u16string&,
                      ConnectOption) {
  if (backend_) throw DbError(DbError::kFail, u"the connection is already open");
  const ConnectionString cs = ConnectionString::Parse(connect);
  // Assigned only once parsing and opening succeed; if either throws, the connection stays closed
  // and Open can be tried again.
  backend_ = ProviderTable::Global().Open(cs);
  in_transaction_ = false;
}

void Connection::Close() {
  if (!backend_) return;
  // Emptied first, so the connection counts as closed even if the rollback throws; the local
  // pointer keeps the backend alive until then.
  std::shared_ptr<Backend> backend = std::move(backend_);
  ForgetSavepoints();
  if (in_transaction_) {
    in_transaction_ = false;
    backend->Rollback();
  }
}

bool Connection::Unshared() const noexcept {
  // A count of 1 means this connection is the sole owner; one record set sharing the backend makes
  // it 2 and the answer false.
  return backend_ && !in_transaction_ && savepoints_.empty() && backend_.use_count() == 1;
}

bool Connection::Reusable() noexcept { return Unshared() && backend_->Reusable(); }

// The backend's reset looks at the session itself before it resets it.
bool Connection::ResetForReuse() noexcept { return Unshared() && backend_->ResetForReuse(); }

Backend& Connection::backend() {
  if (!backend_) {
    throw DbError(DbError::kObjectClosed,
                  u"Operation is not allowed when the object is closed.");
  }
  return *backend_;
}

std::shared_ptr<Backend> Connection::SharedBackend() {
  // Called for its throw, so that a null pointer is never handed out.
  backend();
  return backend_;
}

void Connection::BeginTrans() {
  Backend& b = backend();
  if (in_transaction_) throw DbError(DbError::kFail, u"a transaction is already open");
  b.Begin();
  // Set only after Begin succeeds, so a failed one leaves nothing for Close to roll back.
  in_transaction_ = true;
}

void Connection::CommitTrans() {
  Backend& b = backend();
  if (!in_transaction_) throw DbError(DbError::kFail, u"no transaction is open");
  try {
    b.Commit();
  } catch (...) {
    // The engine says whether the failed commit ended the transaction: one still open must
    // be rolled back (or committed again), and Close must not leave it to chance.
    in_transaction_ = b.TransactionOpen();
    throw;
  }
  in_transaction_ = false;
  ForgetSavepoints();
}

void Connection::RollbackTrans() {
  Backend& b = backend();
  if (!in_transaction_) throw DbError(DbError::kFail, u"no transaction is open");
  // Cleared before the engine call: if Rollback throws, the connection already counts as outside a
  // transaction, and Close will not roll back again.
  in_transaction_ = false;
  ForgetSavepoints();
  b.Rollback();
}

void Connection::ForgetSavepoints() noexcept {
  // Cuts each savepoint's link back to this connection before the list drops it.
  for (Savepoint* savepoint : savepoints_) savepoint->connection_ = nullptr;
  savepoints_.clear();
}

void Connection::Execute(const std::u16string& sql) { backend().Execute(ToUtf8(sql), {}, nullptr); }

ExecResult Connection::Execute(const std::string& sql, const std::vector<Value>& params,
                               const std::vector<ColumnInfo>* returning) {
  return backend().Execute(sql, params, returning);
}

std::unique_ptr<Cursor> Connection::Select(const std::string& sql,
                                           const std::vector<Value>& params) {
  return backend().Select(sql, params);
}

std::unique_ptr<Cursor> Connection::Query(const std::string& sql, bool describe) {
  return backend().Query(sql, describe);
}

std::string Connection::Placeholder(int index) { return backend().Placeholder(index); }

std::u16string Connection::TransactionsMissing() { return backend().TransactionsMissing(); }

bool Connection::SupportsCopy() { return backend().SupportsCopy(); }

void Connection::CopyIn(const std::string& sql) { backend().CopyIn(sql); }

void Connection::CopyData(const char* data, size_t size) { backend().CopyData(data, size); }

void Connection::CopyEnd() { backend().CopyEnd(); }

void Connection::CopyAbort() noexcept {
  // Tests backend_ directly because backend() throws when closed, and an exception leaving a
  // noexcept function terminates the program.
  if (backend_) backend_->CopyAbort();
}

std::unique_ptr<Cursor> Connection::CatalogColumns() { return backend().CatalogColumns(); }

void Connection::SetExactValues(bool on) { backend().SetExactValues(on); }

const Dialect& Connection::dialect() { return backend().dialect(); }

}  // namespace quay
