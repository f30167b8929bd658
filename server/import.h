// Import: the second half of a transfer. Reads a node's uploaded data file from the server's
// disk and stores its rows in the central database, each table by the operation its schema
// names ("insert", "update", "update_insert"), all in one transaction on a fresh connection.
//
// An import is all or nothing: it commits only when the whole file was read and every row
// stored; any failure rolls the transaction back, so a corrected re-upload never meets half
// of an earlier attempt. An import of a node's file is recorded in the central database's
// import ledger in the same transaction; the same bytes of the same node are not stored a
// second time unless asked to (ImportOrigin::again).
//
// Holds a reference to its owner's server file (loaded under the owner's lock on first use,
// read-only afterwards). Several imports may run at once in different threads and processes:
// imports of one node, and imports that write the same table, take turns (PostgreSQL: locks
// held until the transaction ends; SQLite: the database's write lock), so each one's matching
// sees every row the others committed.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "server/table_sink.h"
#include "shared/schema_set.h"

namespace quay {

class ServerFile;

// How ImportRows stores the sections: by set statements where a table allows it (the
// default), or every table row by row through its record set.
struct ImportOptions {
  bool setBased = true;
};

// What an import stored, per section read, as the sections' sinks counted it (meaningful
// when it committed): tables[i].counts.inserted, .updated and .deleted.
struct ImportResult {
  std::vector<TableCounts> tables;
};

// Who asks for an import: the node whose file it is and the account, for the ledger.
struct ImportOrigin {
  std::u16string node;
  std::u16string account;
  bool again = false;  // store the file even when the ledger has it already
};

class Import {
 public:
  explicit Import(ServerFile& serverFile);

  // Checks the node, loads the target side of its schema, opens its data file and stores
  // the rows. Returns 0 (error empty, or "test" for a node in test status) or -1 with the
  // reason in `error`.
  // A file the ledger already holds for this node is not stored again: the result is 0 and
  // `error` gains a notice line (after "test" for a node in test status).
  // With `result`, it learns what each section stored (when the import committed).
  int ImportDataFile(const std::u16string& location, const std::u16string& user,
                     std::u16string& error, bool again = false, ImportResult* result = nullptr);

  // Stores the sections of the open data file into the database named by `connect`.
  // Returns 0 after committing, or -1 after rolling back with the reason in `error`. With an
  // `origin`, the ledger is consulted and written in the same transaction; without one (a
  // benchmark, a tool storing a file of no node) it is left alone.
  static int ImportRows(const SchemaSet& schema, std::FILE* file, const std::u16string& connect,
                        std::u16string& error, const ImportOrigin* origin = nullptr);
  static int ImportRows(const SchemaSet& schema, std::FILE* file, const std::u16string& connect,
                        std::u16string& error, const ImportOrigin* origin,
                        const ImportOptions& options, ImportResult* result);

 private:
  ServerFile& server_file_;
};

}  // namespace quay
