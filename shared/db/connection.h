// Connection: one open session with a database, chosen by the connection string's Provider
// (any case) from the provider table (ProviderTable: "SQLite", "PostgreSQL" and "ODBC"):
//   Provider=SQLite;Data Source=FILE;
//   Provider=PostgreSQL;Data Source=HOST[:PORT];Initial Catalog=DB;User Id=USER;Password=PW;
//   Provider=ODBC;Driver={NAME};Server=HOST;Database=DB;Uid=USER;Pwd=PW;  (the driver's own string)
// Credentials travel only inside the string. Shares its backend (and so the engine handle)
// with the record sets opened on it, so a record set outliving Close or the Connection stays
// safe; the engine handle closes with the last of them. One thread at a time. Failures throw
// DbError.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace quay {

class Backend;
class Dialect;

class Connection {
 public:
  static constexpr int32_t adUseServer = 2;
  static constexpr int32_t adUseClient = 3;

  Connection();
  ~Connection();  // closes, rolling back an open transaction
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  int32_t CursorLocation() const { return cursor_location_; }
  void SetCursorLocation(int32_t location) { cursor_location_ = location; }

  // `user` and `password` are not used (the string carries them); `options` is ignored.
  void Open(const std::u16string& connect, const std::u16string& user = u"",
            const std::u16string& password = u"", int32_t options = -1);
  bool IsOpen() const { return backend_ != nullptr; }
  void Close();

  void BeginTrans();
  // A commit that fails leaves InTransaction as the engine left the transaction: still open
  // when the engine kept it (SQLite meeting a lock), for a rollback or another commit.
  void CommitTrans();
  void RollbackTrans();
  bool InTransaction() const { return in_transaction_; }

  // Runs one statement that returns no rows (set-up work of tools and tests).
  void Execute(const std::u16string& sql);

  // Reads of this connection give the exact kinds of values (Backend::SetExactValues): a
  // transfer whose schema names the exact field types asks for them.
  void SetExactValues(bool on);

  // The open backend; throws DbError when the connection is closed.
  Backend& backend();
  std::shared_ptr<Backend> SharedBackend();
  // How the open backend spells statements, and which engine it talks to (dialect().engine()),
  // whatever name its provider has; throws DbError when the connection is closed.
  const Dialect& dialect();

 private:
  std::shared_ptr<Backend> backend_;
  int32_t cursor_location_ = adUseServer;
  bool in_transaction_ = false;
};

}  // namespace quay
