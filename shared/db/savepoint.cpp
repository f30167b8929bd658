#include "shared/db/savepoint.h"

#include <algorithm>
#include <utility>

#include "shared/db/backend.h"
#include "shared/db/connection.h"
#include "shared/db/db_error.h"

namespace quay {

Savepoint::Savepoint(Connection& connection, std::string name)
    : connection_(nullptr), name_(std::move(name)) {
  connection.Execute("SAVEPOINT " + name_);
  connection_ = &connection;
  connection.savepoints_.push_back(this);
}

Savepoint::~Savepoint() {
  if (!open()) return;
  try {
    RollBack();
    Release();
  } catch (const DbError&) {
    // Nobody is left to hear of it; the transaction's end reports the engine's state.
  }
  Forget();
}

void Savepoint::Release() {
  if (!open()) throw DbError(DbError::kFail, u"the savepoint is no longer open");
  // A release the engine refused leaves the savepoint open, to be rolled back to.
  connection_->Execute("RELEASE SAVEPOINT " + name_);
  Forget();
}

void Savepoint::RollBack() {
  if (!open()) throw DbError(DbError::kFail, u"the savepoint is no longer open");
  try {
    connection_->Execute("ROLLBACK TO SAVEPOINT " + name_);
  } catch (const DbError&) {
    Forget();
    throw;
  }
}

void Savepoint::Forget() noexcept {
  if (!connection_) return;
  std::vector<Savepoint*>& open = connection_->savepoints_;
  open.erase(std::remove(open.begin(), open.end(), this), open.end());
  connection_ = nullptr;
}

}  // namespace quay
