// ImportLedger: the central database's record of the data files it has imported, so that a
// retried or repeated transfer of the same bytes is not stored twice.
//
// One row per import in the table quay_import_ledger: the node, the SHA-256 of the whole data
// file (lower-case hex), the time (UTC, "YYYY-MM-DD HH:MM:SS") and the account that asked for
// it. The row is written inside the import's own transaction, so a file counts as imported
// exactly when its rows were committed. Imports of one node are serialised first
// (BeginImport), so two imports of the same file at once cannot both miss each other's row.
//
// Borrows an open Connection, used by one thread. Failures throw DbError.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "shared/db/db_engine.h"

namespace quay {

class Connection;

// Lower-case hex SHA-256 of the file's bytes from its start; the file is left at its start.
// Returns nothing (errno set) when the file cannot be read.
std::optional<std::string> Sha256OfFile(std::FILE* file);

class ImportLedger {
 public:
  static constexpr char16_t kTable[] = u"quay_import_ledger";

  struct Entry {
    std::u16string importedAt;
    std::u16string account;
  };

  // `connection` is open; its engine decides the catalog query and the locks.
  explicit ImportLedger(Connection& connection);

  // The ledger's part before the import's transaction begins: where the engine lets
  // creators take turns outside it (PostgreSQL, the servers behind ODBC), the ledger table is
  // made here when it is missing.
  void BeforeTransaction();

  // The ledger's part as the import's transaction begins: SQLite makes the table here when
  // it is missing (the transaction holds the database's write lock, so creators take turns
  // by it), then other imports of `node` are made to wait until this transaction ends.
  void BeginImport(const std::u16string& node);

  // The latest import of this file for `node`, if any.
  std::optional<Entry> Find(const std::u16string& node, const std::string& sha256);

  // Adds this import's row, stamped now.
  void Record(const std::u16string& node, const std::string& sha256, const std::u16string& account);

 private:
  bool Exists();
  // Creates the ledger table when it is missing.
  void Prepare();
  // Makes other imports of `node` wait until this transaction ends (PostgreSQL; SQLite's
  // write lock already serialises every import).
  void LockNode(const std::u16string& node);

  Connection& connection_;
  DbEngine engine_;
};

// The outcome's line for a file that was stored before and is not stored again.
std::u16string AlreadyImportedNotice(const ImportLedger::Entry& entry);

}  // namespace quay
