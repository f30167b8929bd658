/*
 * Allocates and frees ODBC handles and turns their diagnostic records into error text. The records
 * describe the last call on a handle, so they must be read before another call is made on it.
 * OdbcError gathers them through OdbcDiagnostics, while OdbcState gives only the first record's
 * code.
 */
#include "shared/db/odbc_handles.h"

#include <array>

namespace quay {

OdbcHandle::OdbcHandle(SQLSMALLINT type, SQLHANDLE parent) : type_(type) {
  const SQLRETURN rc = SQLAllocHandle(type, parent, &handle_);
  if (!OdbcOk(rc)) {
    handle_ = SQL_NULL_HANDLE;
    // A handle that was not allocated has no records, so the parent is asked: the connection for a
    // statement, the environment for a connection. An environment has no parent, and its error
    // goes without details.
    std::u16string why =
        parent != SQL_NULL_HANDLE
            ? OdbcDiagnostics(type == SQL_HANDLE_STMT ? SQL_HANDLE_DBC : SQL_HANDLE_ENV, parent)
            : u"";
    throw DbError(DbError::kFail, u"ODBC: the driver manager could not allocate a handle" +
                                      (why.empty() ? u"" : u": " + why));
  }
}

void OdbcHandle::Reset() noexcept {
  if (handle_ == SQL_NULL_HANDLE) return;
  SQLFreeHandle(type_, handle_);
  handle_ = SQL_NULL_HANDLE;
}

std::u16string OdbcDiagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  std::u16string out;
  // Records count from 1, and the first call that yields none ends the loop.
  for (SQLSMALLINT record = 1;; ++record) {
    std::array<SQLWCHAR, 6> state{};
    SQLINTEGER native = 0;
    std::array<SQLWCHAR, 1024> message{};
    SQLSMALLINT length = 0;
    const SQLRETURN rc = SQLGetDiagRecW(type, handle, record, state.data(), &native, message.data(),
                                        static_cast<SQLSMALLINT>(message.size()), &length);
    if (!OdbcOk(rc)) break;
    if (!out.empty()) out += u"; ";
    const auto* s = reinterpret_cast<const char16_t*>(state.data());
    const auto* m = reinterpret_cast<const char16_t*>(message.data());
    // The driver reports the full length even when it cut the message: 1500 is held to the 1023
    // units that fit before the terminator, and a negative length becomes 0.
    const size_t n =
        std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(length, 0)), message.size() - 1);
    std::u16string text(m, n);
    while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r')) text.pop_back();
    out += u"[" + std::u16string(s, 5) + u"] " + text;
  }
  return out;
}

std::string OdbcState(SQLSMALLINT type, SQLHANDLE handle) {
  std::array<SQLCHAR, 6> state{};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  // No message buffer is passed, since only the state is wanted.
  if (!OdbcOk(SQLGetDiagRec(type, handle, 1, state.data(), &native, nullptr, 0, &length))) {
    return {};
  }
  return std::string(reinterpret_cast<const char*>(state.data()), 5);
}

DbError OdbcError(const std::u16string& driver, const std::u16string& what,
                  const OdbcHandle& handle) {
  std::u16string text = u"ODBC (" + driver + u"): " + what;
  const std::u16string why = handle ? OdbcDiagnostics(handle.type(), handle.get()) : u"";
  if (!why.empty()) text += (what.empty() ? u"" : u": ") + why;
  return DbError(DbError::kFail, std::move(text));
}

}  // namespace quay
