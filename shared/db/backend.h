// Backend: what Connection and Recordset ask of a database engine (SQLite, PostgreSQL).
//
// A Backend owns its engine handle (sqlite3*, PGconn*) and is used by the one thread that
// uses its Connection. A Cursor streams the rows of one query; it borrows its Backend, which
// must outlive it, and at most one streaming cursor may be open per backend at a time.
// Every failure throws DbError.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/db/db_error.h"
#include "shared/db/value.h"

namespace quay {

class Dialect;

// One result column and, when the engine can tell, the table column it comes from.
struct ColumnInfo {
  std::u16string name;               // as the result names it
  Value::Type type = Value::Type::Null;  // the tag its values normally carry (Null: any)
  std::string baseTable;             // quoted SQL name; empty for expressions
  std::u16string baseColumn;         // unquoted catalog name; empty for expressions
  bool primaryKey = false;           // part of the base table's primary key
  int32_t tableKeyColumns = 0;       // how many columns the base table's primary key has
  bool fixedChar = false;            // blank-padded char: trailing spaces do not count
  uint32_t engineType = 0;           // engine detail (PostgreSQL type OID)
  std::string collation;             // SQLite: the column's collating sequence (BINARY, ...)
};

class Cursor {
 public:
  virtual ~Cursor() = default;
  virtual const std::vector<ColumnInfo>& columns() const = 0;
  // Replaces `row` with the next row's values; false (row untouched) after the last row.
  [[nodiscard]] virtual bool Next(std::vector<Value>& row) = 0;
};

// A cursor that reads its rows as the engine hands them over. A read that failed fails again,
// with the same error, however often it is asked: after an error SQLite starts the statement
// over and PostgreSQL drops the rest of the answer, and neither may pass for more rows or for
// the end of them.
class StreamingCursor : public Cursor {
 public:
  [[nodiscard]] bool Next(std::vector<Value>& row) final;

 protected:
  // Next's work: DbError for a failed read.
  virtual bool Read(std::vector<Value>& row) = 0;

 private:
  std::optional<DbError> failed_;
};

// The result of a statement run with bound parameters.
struct ExecResult {
  int64_t affected = 0;
  std::vector<Value> returned;  // the RETURNING row, when asked for and one came back
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Runs a query. `describe` resolves each column's base table and key flags (a static
  // record set that may be updated needs them); streaming cursors skip that work. Every
  // statement of this interface is UTF-8.
  virtual std::unique_ptr<Cursor> Query(const std::string& sql, bool describe) = 0;

  // Runs a query with `params` bound in order to its placeholders (see Placeholder), for
  // callers whose conditions carry outside values. The rows are not described.
  virtual std::unique_ptr<Cursor> Select(const std::string& sql,
                                         const std::vector<Value>& params) = 0;

  // Runs one statement with `params` bound in order. When `returning` is given, the
  // statement ends with a RETURNING list of those columns and the row it gives is converted
  // with their types.
  virtual ExecResult Execute(const std::string& sql, const std::vector<Value>& params,
                             const std::vector<ColumnInfo>* returning) = 0;

  // Execute for a statement whose answer the caller can take later: inside a transaction an
  // engine that talks to a server may queue it and send several at once, to save a round
  // trip per statement. `done` gets the result when the queue is drained, which happens
  // before any other call of this backend and at Drain. A statement the database refuses
  // throws DbError (its own text) from that drain, as does a DbError thrown by `done`, and
  // `done` is not called for any statement queued after it. By default the statement runs
  // at once (and such a failure comes from this call).
  virtual void ExecuteLater(const std::string& sql, const std::vector<Value>& params,
                            const std::vector<ColumnInfo>* returning,
                            const std::function<void(ExecResult&)>& done);
  // Waits for every queued statement.
  virtual void Drain() {}

  // Why the engine cannot hold a transaction, or empty when it can (every engine but a driver
  // behind ODBC that says it has none). The import asks before it stores anything.
  virtual std::u16string TransactionsMissing() const { return {}; }
  virtual void Begin() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
  // Whether the engine holds a transaction open now. A failed Commit may leave it open
  // (SQLite, when the commit met another connection's lock) or end it (PostgreSQL); the
  // connection asks rather than guesses. An engine that cannot tell answers false.
  virtual bool TransactionOpen() const noexcept { return false; }
  // Whether the session may serve another user as it stands (SessionPool): sound, outside
  // any transaction, with no statement, COPY or queued work under way, and (as far as a look
  // at its socket tells) not closed by the server meanwhile. An engine whose sessions are
  // cheap to open, or may hold state this layer cannot see, answers false.
  virtual bool Reusable() noexcept { return false; }
  // Makes a reusable session as a new one would be for its next user (what this user set,
  // prepared or left in it is gone); false when it cannot, and the session must close.
  virtual bool ResetForReuse() noexcept { return false; }

  // Bulk load through the engine's own path (PostgreSQL's COPY ... FROM STDIN in text format).
  // CopyIn starts the statement `sql`, CopyData sends lines built by AppendCopyText, CopyEnd
  // finishes it and throws the database's refusal as DbError; CopyAbort ends an unfinished
  // one without storing anything (the transaction then needs a rollback). Engines without it
  // answer false to SupportsCopy and throw kNotSupported.
  virtual bool SupportsCopy() const { return false; }
  virtual void CopyIn(const std::string& sql);
  virtual void CopyData(const char* data, size_t size);
  virtual void CopyEnd();
  virtual void CopyAbort() noexcept {}

  // The tables' columns through the engine's own catalog calls, where it has them (ODBC's
  // SQLTables, SQLColumns and SQLPrimaryKeys), for schema discovery: one row per column of
  // every table and view the connection sees, in table then column order: table, "table" or
  // "view", column, declared type as the catalog spells it, primary key (0/1), NOT NULL (0/1),
  // and the type in the SQL standard's spelling ("INTEGER", "VARCHAR(20)", "DECIMAL(30,10)").
  // Engines whose catalog is read with SQL answer nullptr.
  virtual std::unique_ptr<Cursor> CatalogColumns() { return nullptr; }

  // How this engine spells generated statements (see Dialect).
  virtual const Dialect& dialect() const = 0;
  // The dialect's placeholder of the 1-based parameter `index`.
  std::string Placeholder(int index) const;

  // Whether reads give the exact kinds (Value::Int64, Decimal, Bool, Timestamp) for 64-bit
  // integer, numeric, boolean and date columns, in place of the int, double and OLE date
  // they give by default. Set before a query; a cursor keeps what it started with.
  virtual void SetExactValues(bool on) { exact_ = on; }
  bool ExactValues() const { return exact_; }

 protected:
  bool exact_ = false;
};

// "name" with inner quotes doubled: a safe SQL identifier in both engines.
std::string QuoteIdentifier(const std::u16string& name);
// The same for a name in UTF-8 (as the engines' catalogs give it).
std::string QuoteIdentifier(std::string_view utf8Name);

}  // namespace quay
