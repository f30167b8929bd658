// quayctl import: runs a node's import once from the site folder, as the central site's page
// does after an upload, so an administrator can re-run or schedule it. Each run is kept in the
// site's transfer history beside the syncs harborsite drives.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hosts/harborsite/history/history_config.h"
#include "hosts/harborsite/history/history_store.h"
#include "hosts/harborsite/history/site_time.h"
#include "server/harborgate.h"
#include "server/import.h"
#include "server/key_index.h"
#include "server/server_file.h"
#include "shared/db/connection.h"
#include "shared/db/db_error.h"
#include "shared/schema_file.h"
#include "shared/status.h"
#include "shared/text.h"
#include "shared/transfer_outcome.h"
#include "tools/quayctl_commands.h"

namespace quay::quayctl {

namespace {

// One line per table matched by key whose key columns have no index. Anything that keeps the
// check from running is left to the import's own outcome.
void HintMissingKeyIndexes(const std::u16string& location, std::ostream& err) {
  ServerFile file;
  std::u16string ignored;
  if (file.ReadServerFile(kServerFilePath, ignored) != 0) return;
  const ServerNode* node = file.Node(location);
  const std::optional<std::u16string> connect = file.AppSetting(u"connect");
  if (!node || !connect) return;
  const std::optional<std::u16string> schemaPath = node->Setting(NodeKey::kSchemaFileEx);
  SchemaSet schema;
  if (!schemaPath || LoadSchema(*schemaPath, SchemaSide::Target, schema, ignored) != 0) return;
  try {
    Connection connection;
    connection.Open(*connect);
    for (const std::u16string& table : TablesWithoutKeyIndex(connection, schema)) {
      err << "quayctl: hint: the key columns of " << ToUtf8(table)
          << " have no index, so every import reads the whole table; an index on them keeps "
             "each import's cost independent of the table's size\n";
    }
  } catch (const DbError&) {
  }
}

// The line that confirms a stored import: the rows of each table section, as the import read
// them ("imported: 2 rows into sales, 1 row into stock").
std::string ImportedLine(const std::vector<TableRows>& tables) {
  std::string line;
  for (const TableRows& table : tables) {
    const int64_t n = table.read.value_or(0);
    line += (line.empty() ? "" : ", ") + std::to_string(n) + (n == 1 ? " row" : " rows") +
            " into " + table.table;
  }
  return "imported: " +
         (line.empty() ? std::string("no rows (the data file has no tables)") : line);
}

// What each section of the import read and stored.
std::vector<TableRows> ImportedRows(const ImportResult& result) {
  std::vector<TableRows> tables;
  for (const TableCounts& t : result.tables) {
    tables.push_back({ToUtf8(t.table), t.read, t.counts.inserted, t.counts.updated});
  }
  return tables;
}

// The run's record in the site's transfer history: begun before the import runs, so that a
// long one shows as running and one killed midway as unfinished, and ended with its outcome.
// The history failing never fails the import: it is said once on standard error and the run
// goes unrecorded. Outside a site folder (no server file) nothing is recorded, so that no
// history file is left in a folder that is no site's.
class ImportHistory {
 public:
  ImportHistory(TransferRecord record, std::ostream& err) : err_(err), record_(std::move(record)) {
    if (!std::filesystem::exists("quaycfg.app")) return;
    HistoryConfig config;
    std::u16string connect;
    Status opened = config.Load(".");
    if (opened.ok()) opened = config.ConnectString(".", &connect);
    if (!opened.ok()) {
      Warn(opened);
      return;
    }
    store_ = std::make_unique<HistoryStore>(connect);
    if (const Status begun = store_->Begin(record_); !begun.ok()) {
      Warn(begun);
      store_.reset();
    }
  }

  // `counted`: what each table section of the import read and stored.
  void End(const std::u16string& outcome, double import_seconds, std::vector<TableRows> counted) {
    if (!store_) return;
    record_.ended = EpochNow();
    record_.outcome = ToUtf8(outcome);
    record_.failure = OutcomeFailed(record_.outcome) ? FailureKind::Import : FailureKind::None;
    record_.import_seconds = import_seconds;
    record_.tables = ImportedTables(record_.outcome, std::move(counted));
    record_.rows_moved = ImportMoved(record_.outcome, record_.tables);
    if (const Status finished = store_->Finish(record_); !finished.ok()) Warn(finished);
  }

 private:
  void Warn(const Status& status) {
    err_ << "quayctl import: not recorded in the transfer history: " << status.message() << '\n';
  }

  std::ostream& err_;
  TransferRecord record_;
  std::unique_ptr<HistoryStore> store_;
};

}  // namespace

int RunImport(Args args, std::ostream& out, std::ostream& err) {
  bool missing = false;
  const std::optional<std::string> user = TakeOption(args, "user", &missing);
  const bool again = TakeFlag(args, "again");
  if (missing || args.size() != 1 || HasUnknownOption(args)) return kExitUsage;

  TransferRecord record;
  record.location = args[0];
  record.account = user.value_or("");
  record.source = TransferSource::QuayctlImport;
  record.started = EpochNow();
  ImportHistory history(std::move(record), err);

  // One import and its log line; no transfer is open, so no expiry thread is needed.
  Harborgate gate(CurrentLocalTime, false);
  std::u16string result;
  const std::u16string location = FromUtf8(args[0]);
  const std::u16string account = FromUtf8(user.value_or(""));
  const double begun = EpochNow();
  ImportResult imported;
  result = again ? gate.ImportAgain(location, account, &imported)
                 : gate.ImportFile(location, account, &imported);
  const std::vector<TableRows> tables = ImportedRows(imported);
  history.End(result, EpochNow() - begun, tables);
  HintMissingKeyIndexes(location, err);
  switch (ClassifyOutcome(result)) {
    case TransferOutcome::Stored:
      // "test", a notice, or nothing at all. A notice says that nothing was stored again.
      if (!result.empty()) PrintError(out, result);
      if (!IsNoticeOutcome(result)) out << ImportedLine(tables) << '\n';
      return kExitOk;
    case TransferOutcome::StoredWithWarning:
      PrintError(err, result);
      out << ImportedLine(tables) << '\n';
      return kExitOk;
    case TransferOutcome::Failed:
      break;
  }
  PrintServerError(err, result);
  return kExitFailed;
}

}  // namespace quay::quayctl
