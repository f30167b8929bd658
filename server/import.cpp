#include "server/import.h"

#include <algorithm>
#include <set>
#include <utility>

#include "server/import_ledger.h"
#include "server/import_run.h"
#include "server/server_file.h"
#include "shared/data_file.h"
#include "shared/db/connection.h"
#include "shared/db/db_error.h"
#include "shared/db/dialect.h"
#include "shared/db/savepoint.h"
#include "shared/db/session_pool.h"
#include "shared/exact_field.h"
#include "shared/schema_file.h"
#include "shared/string_helpers.h"
#include "shared/text.h"
#include "shared/utf16_file.h"

namespace quay {
Import::Import(ServerFile& serverFile) : server_file_(serverFile) {}

int Import::ImportDataFile(const std::u16string& location, const std::u16string& user,
                           std::u16string& error, bool again, ImportResult* result) {
  // This import keeps the version it looked the node up in, whatever a reload does meanwhile.
  std::shared_ptr<const ServerFileContent> content;
  const ServerNode* node =
      server_file_.LookUpNode(location, u"error:when initialize server\n", error, content);
  if (node == nullptr) return -1;
  std::u16string schemaPath, dataPath, status;
  const RequiredSetting settings[] = {
      {NodeKeyName(NodeKey::kSchemaFileEx), &schemaPath,
       u"error:no schemafile information at this node"},
      {NodeKeyName(NodeKey::kDataFileEx), &dataPath, u"error:no datafile information at this node"},
      {NodeKeyName(NodeKey::kStatus), &status, u"error:no status information at this node"},
  };
  if (ReadNodeSettings(*node, location, settings, error) != 0) return -1;
  // A node in test status imports like any other; only the outcome's text differs.
  if (status == u"test") error = u"test";
  std::optional<std::u16string> connect = content->AppSetting(u"connect");
  if (!connect) {
    error = u"error:no database information at server" + location;
    return -1;
  }
  SchemaSet schema;
  if (LoadSchema(schemaPath, SchemaSide::Target, schema, error) != 0) {
    error = u"error: when initial schema" + error;
    return -1;
  }
  UniqueFile file = OpenFile(dataPath, "rbe");
  if (!file) {
    error = u"error:when open data file." + dataPath + SystemErrorText();
    error = u"error:restore data failed\n" + error;
    return -1;
  }
  const ImportOrigin origin{location, user, again};
  const int r = ImportRows(schema, file.get(), *connect, error, &origin, ImportOptions(), result);
  if (r != 0) error = u"error:restore data failed\n" + error;
  return r == 0 ? 0 : -1;
}

namespace {

// A file with no bytes at all: nothing was uploaded.
bool IsEmptyFile(std::FILE* file) {
  const long here = std::ftell(file);
  if (here != 0 || std::fseek(file, 0, SEEK_END) != 0) return false;
  const long size = std::ftell(file);
  std::fseek(file, 0, SEEK_SET);
  return size == 0;
}

// Whether an import of `table` waits for every other import that writes it: one that finds
// stored rows by their keys must see all of their rows, and they all of its. An "insert"
// table's rows are only added, never matched, so imports of many nodes add to it at once (a
// key the table holds unique still admits one of two imports that add it).
bool LocksForImport(const TableDef& table) { return MatchesByKey(table.operation.kind()); }

// Makes every other import that writes `table` wait until this transaction ends, so that
// this import's matching sees all of their rows and theirs see all of ours. PostgreSQL: a
// lock that conflicts with itself and with other writers but lets readers through; SQLite
// took its write lock for the whole database when the transaction began.
void LockForImport(Connection& connection, DbEngine engine, const TableDef& table) {
  if (engine != DbEngine::Postgres || !LocksForImport(table)) return;
  connection.Execute(u"LOCK TABLE " + table.name + u" IN SHARE ROW EXCLUSIVE MODE");
}

// Takes the locks of every table the schema writes before any is written, in one order that
// every import shares (the tables' object ids), whatever order its schema names them in: two
// imports whose schemas name the same tables in opposite orders would otherwise each hold
// one lock and wait for the other's. A name the database does not know is left to its
// section, which fails there as it would have; if the names cannot be looked up at all, each
// section takes its own lock as it begins. Returns the tables locked.
std::set<const TableDef*> LockTablesInOneOrder(Connection& connection, DbEngine engine,
                                               const SchemaSet& schema) {
  if (engine != DbEngine::Postgres) return {};
  std::vector<ColumnInfo> oidColumn(1);
  oidColumn[0].name = u"oid";
  oidColumn[0].type = Value::Type::Int64;
  std::vector<std::pair<int64_t, const TableDef*>> tables;
  Savepoint savepoint(connection, "quay_lock_order");
  try {
    for (const TableDef& table : schema) {
      if (!LocksForImport(table)) continue;
      const ExecResult r =
          connection.Execute("SELECT to_regclass(" + connection.Placeholder(1) + ")::oid::int8",
                             {Value::Text(table.name)}, &oidColumn);
      if (r.returned.empty() || r.returned[0].IsNull()) continue;
      const Value& oid = r.returned[0];
      tables.emplace_back(oid.type() == Value::Type::Int ? oid.AsInt() : oid.AsInt64(), &table);
    }
  } catch (const DbError&) {
    savepoint.RollBack();
    savepoint.Release();
    return {};
  }
  savepoint.Release();
  std::sort(tables.begin(), tables.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::set<const TableDef*> locked;
  for (const auto& [oid, table] : tables) {
    LockForImport(connection, engine, *table);
    locked.insert(table);
  }
  return locked;
}

// A line for `error`, which may hold "test" already.
void AddLine(std::u16string& error, const std::u16string& line) {
  if (!error.empty() && error.back() != u'\n') error += u"\n";
  error += line;
}

}  // namespace

int Import::ImportRows(const SchemaSet& schema, std::FILE* file, const std::u16string& connect,
                       std::u16string& error, const ImportOrigin* origin) {
  return ImportRows(schema, file, connect, error, origin, ImportOptions(), nullptr);
}

int Import::ImportRows(const SchemaSet& schema, std::FILE* file, const std::u16string& connect,
                       std::u16string& error, const ImportOrigin* origin,
                       const ImportOptions& options, ImportResult* result) {
  if (result) result->tables.clear();
  // The file's fingerprint for the ledger, taken before any lock is held.
  std::optional<std::string> sha256;
  if (origin) {
    sha256 = Sha256OfFile(file);
    if (!sha256) {
      error = SystemErrorText();
      return -1;
    }
  }
  // A host imports often: its sessions with the central database are kept for the next import
  // (the lease gives the session back once its transaction ended, and closes it otherwise).
  SessionPool::Lease session;
  try {
    session = SessionPool::For(connect).Take();
    Connection& connection = *session;
    connection.SetExactValues(NeedsExactValues(schema));
    // A database that cannot hold a transaction would keep the half of a failed import: it is
    // refused before anything, the ledger's table included, is stored.
    if (const std::u16string why = connection.TransactionsMissing(); !why.empty()) {
      throw DbError(DbError::kNotSupported, why);
    }
    const DbEngine engine = connection.dialect().engine();
    ImportLedger ledger(connection);
    if (origin) ledger.BeforeTransaction();
    connection.BeginTrans();
    if (origin) {
      // One import of a node at a time: the second of two imports of the same file finds the
      // first one's ledger row.
      ledger.BeginImport(origin->node);
      if (!origin->again) {
        if (std::optional<ImportLedger::Entry> before = ledger.Find(origin->node, *sha256)) {
          connection.RollbackTrans();
          AddLine(error, AlreadyImportedNotice(*before));
          return 0;
        }
      }
    }

    const std::set<const TableDef*> locked = LockTablesInOneOrder(connection, engine, schema);
    int r = -1;
    if (IsEmptyFile(file)) {
      error = DataFileFormatWrong();
    } else {
      // Each section goes to its table through a sink: set statements where the table
      // allows it, its record set otherwise (see ImportRun).
      ImportRun run(schema, file, connection, options.setBased,
                    result ? &result->tables : nullptr,
                    [&](const TableDef& table) {
                      if (!locked.count(&table)) LockForImport(connection, engine, table);
                    });
      int32_t firstWord = 0;
      r = run.Run(firstWord, error);
      // A file that does not begin with a section is no data file: refuse it rather than
      // report success for a file of which nothing was stored.
      if (r == 0 && firstWord != 0) {
        error = DataFileFormatWrong();
        r = -1;
      }
    }
    // All or nothing: a failed file leaves no rows behind, so a corrected re-upload does not
    // meet half of this one.
    if (r != 0) {
      connection.RollbackTrans();
      return -1;
    }
    if (origin) ledger.Record(origin->node, *sha256, origin->account);
    connection.CommitTrans();
    return 0;
  } catch (const DbError& e) {
    error = e.Report();
    try {
      // Rolled back, a session that refused a row serves the next import.
      if (session && session->InTransaction()) session->RollbackTrans();
    } catch (const DbError&) {
      session.Discard();
    }
    return -1;
  }
}

}  // namespace quay
