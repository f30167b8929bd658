// OdbcHandle: one ODBC handle (environment, connection or statement) that frees itself, and the
// texts of the driver manager's and the driver's diagnostics that errors carry.
//
// A handle is owned by the object that holds it and freed in reverse order of allocation by
// the owners' member order (statement before connection before environment). A connection
// handle that was connected must be disconnected before it is freed; OdbcConnectionHandle does
// that. Handles are used by one thread at a time, like the backend that owns them.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <utility>

#include "shared/db/db_error.h"

namespace quay {

class OdbcHandle {
 public:
  OdbcHandle() = default;
  // Allocates a handle of `type` (SQL_HANDLE_ENV, _DBC, _STMT) under `parent`
  // (SQL_NULL_HANDLE for an environment); DbError when the driver manager refuses.
  OdbcHandle(SQLSMALLINT type, SQLHANDLE parent);
  ~OdbcHandle() { Reset(); }
  OdbcHandle(OdbcHandle&& other) noexcept
      : type_(other.type_), handle_(std::exchange(other.handle_, nullptr)) {}
  OdbcHandle& operator=(OdbcHandle&& other) noexcept {
    if (this != &other) {
      Reset();
      type_ = other.type_;
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  OdbcHandle(const OdbcHandle&) = delete;
  OdbcHandle& operator=(const OdbcHandle&) = delete;

  SQLHANDLE get() const { return handle_; }
  SQLSMALLINT type() const { return type_; }
  explicit operator bool() const { return handle_ != SQL_NULL_HANDLE; }
  void Reset() noexcept;

 private:
  SQLSMALLINT type_ = SQL_HANDLE_STMT;
  SQLHANDLE handle_ = SQL_NULL_HANDLE;
};

// The diagnostics of the last call on `handle` of `type`, each "[SQLSTATE] message", joined by
// "; "; empty when there are none.
std::u16string OdbcDiagnostics(SQLSMALLINT type, SQLHANDLE handle);
// The SQLSTATE of the first diagnostic of the last call on the handle; empty when none.
std::string OdbcState(SQLSMALLINT type, SQLHANDLE handle);

// Whether `rc` says the call worked (with or without information).
inline bool OdbcOk(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// DbError kFail "ODBC (`driver`): `what`: diagnostics of `handle`" (no "`what`: " when it is
// empty). `driver` names the connection's Driver or DSN, never its credentials.
DbError OdbcError(const std::u16string& driver, const std::u16string& what,
                  const OdbcHandle& handle);

}  // namespace quay
