// Connection: one open session with a database, chosen by the connection string's Provider
// (any case) from the provider table (ProviderTable: "SQLite", "PostgreSQL" and "ODBC"):
//   Provider=SQLite;Data Source=FILE;
//   Provider=PostgreSQL;Data Source=HOST[:PORT];Initial Catalog=DB;User Id=USER;Password=PW;
//   Provider=ODBC;Driver={NAME};Server=HOST;Database=DB;Uid=USER;Pwd=PW;  (the driver's own string)
// Credentials travel only inside the string. Shares its backend (and so the engine handle)
// with the record sets opened on it, so a record set outliving Close or the Connection stays
// safe; the engine handle closes with the last of them. One thread at a time. Failures throw
// DbError.
//
// Everything the rest of the system asks of the database goes through here: statements with
// bound parameters, reads, transactions and their savepoints (Savepoint), the bulk path and
// the catalog. Statements are UTF-8; parameters are spelled by Placeholder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shared/db/backend.h"

namespace quay {

class Dialect;
class Savepoint;

class Connection {
 public:
  Connection();
  ~Connection();  // closes, rolling back an open transaction
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // ADO's ConnectOptionEnum, with ADO's number; only the synchronous open is served.
  enum class ConnectOption : int32_t { Unspecified = -1 };

  // `user` and `password` are not used (the string carries them); `options` is ignored.
  void Open(const std::u16string& connect, const std::u16string& user = u"",
            const std::u16string& password = u"",
            ConnectOption options = ConnectOption::Unspecified);
  bool IsOpen() const { return backend_ != nullptr; }
  void Close();
  // Whether another user may take this session as it stands (SessionPool): open, outside any
  // transaction, no record set still holding it, and the engine says it is idle and sound.
  bool Reusable() noexcept;
  // Reusable, and made as a new session would be for the next user (Backend::ResetForReuse).
  bool ResetForReuse() noexcept;

  void BeginTrans();
  // A commit that fails leaves InTransaction as the engine left the transaction: still open
  // when the engine kept it (SQLite meeting a lock), for a rollback or another commit.
  void CommitTrans();
  void RollbackTrans();
  bool InTransaction() const { return in_transaction_; }

  // Runs one statement that returns no rows (set-up work of tools and tests).
  void Execute(const std::u16string& sql);

  // Runs one statement with `params` bound in order to its placeholders. With `returning`,
  // the statement ends with a RETURNING list of those columns and the row it gives comes
  // back converted to their types.
  ExecResult Execute(const std::string& sql, const std::vector<Value>& params = {},
                     const std::vector<ColumnInfo>* returning = nullptr);
  // Reads the rows of a query with `params` bound in order; the rows are not described.
  std::unique_ptr<Cursor> Select(const std::string& sql, const std::vector<Value>& params = {});
  // Reads the rows of a query; `describe` also resolves each column's base table and key
  // (what a described SELECT of no rows tells of a table's columns).
  std::unique_ptr<Cursor> Query(const std::string& sql, bool describe);
  // The spelling of the 1-based parameter `index` in this engine's statements.
  std::string Placeholder(int index);
  // Why the engine cannot hold a transaction, or empty when it can.
  std::u16string TransactionsMissing();

  // The bulk path (see Backend::CopyIn): PostgreSQL's COPY ... FROM STDIN. Engines without
  // it answer false to SupportsCopy; their bulk loads reuse one prepared INSERT (Execute of
  // the same text, which the engine keeps prepared).
  bool SupportsCopy();
  void CopyIn(const std::string& sql);
  void CopyData(const char* data, size_t size);
  void CopyEnd();
  // Ends an unfinished COPY without storing anything; never throws, and does nothing once
  // the connection is closed.
  void CopyAbort() noexcept;

  // Every table's columns through the engine's own catalog calls (Backend::CatalogColumns),
  // or nullptr where the catalog is read with SQL.
  std::unique_ptr<Cursor> CatalogColumns();

  // How many savepoints are open in the current transaction.
  size_t OpenSavepoints() const { return savepoints_.size(); }

  // Reads of this connection give the exact kinds of values (Backend::SetExactValues): a
  // transfer whose schema names the exact field types asks for them.
  void SetExactValues(bool on);

  // The open backend, for the record sets and tests of this layer; throws DbError when the
  // connection is closed.
  Backend& backend();
  std::shared_ptr<Backend> SharedBackend();
  // How the open backend spells statements, and which engine it talks to (dialect().engine()),
  // whatever name its provider has; throws DbError when the connection is closed.
  const Dialect& dialect();

 private:
  friend class Savepoint;
  // The transaction ended: its savepoints went with it.
  void ForgetSavepoints() noexcept;
  // Open, outside any transaction, and no record set holds the backend.
  bool Unshared() const noexcept;

  std::shared_ptr<Backend> backend_;
  bool in_transaction_ = false;
  std::vector<Savepoint*> savepoints_;  // open, oldest first; each removes itself
};

}  // namespace quay
