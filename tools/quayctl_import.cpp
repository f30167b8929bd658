// quayctl import: runs a node's import once from the site folder, as the central site's page
// does after an upload, so an administrator can re-run or schedule it.
#include <mutex>
#include <string>
#include <vector>

#include "hosts/harborsite/data_file_rows.h"
#include "server/harborgate.h"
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
  Mutex lock;
  ServerFile file(lock);
  std::u16string ignored;
  if (file.ReadServerFile(kServerFilePath, ignored) != 0) return;
  const ServerNode* node = file.Node(location);
  const std::optional<std::u16string> connect = file.AppSetting(u"connect");
  if (!node || !connect) return;
  const std::optional<std::u16string> schemaPath = node->Setting(u"schemafileex");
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

// The line that confirms a stored import: the rows of each table section, as counted in the
// data file before the import read it ("imported: 2 rows into sales, 1 row into stock").
std::string ImportedLine(const std::string& location, const Status& counted,
                         const std::vector<TableRows>& tables) {
  if (!counted.ok()) return "imported: the data file of " + location;
  std::string line;
  for (const TableRows& table : tables) {
    const int64_t n = table.read.value_or(0);
    line += (line.empty() ? "" : ", ") + std::to_string(n) + (n == 1 ? " row" : " rows") +
            " into " + table.table;
  }
  return "imported: " +
         (line.empty() ? std::string("no rows (the data file has no tables)") : line);
}

}  // namespace

int RunImport(Args args, std::ostream& out, std::ostream& err) {
  bool missing = false;
  const std::optional<std::string> user = TakeOption(args, "user", &missing);
  const bool again = TakeFlag(args, "again");
  if (missing || args.size() != 1 || HasUnknownOption(args)) return kExitUsage;

  // What the import is about to read, for the line that confirms it.
  std::vector<TableRows> tables;
  const Status counted = CountDataFileRows(args[0], &tables);

  // One import and its log line; no transfer is open, so no expiry thread is needed.
  Harborgate gate(CurrentLocalTime, false);
  std::u16string result;
  const std::u16string location = FromUtf8(args[0]);
  const std::u16string account = FromUtf8(user.value_or(""));
  if (again) {
    result = gate.ImportAgain(location, account);
  } else {
    gate.ParseDataToStore(-1, location, account, result);
  }
  HintMissingKeyIndexes(location, err);
  switch (ClassifyOutcome(result)) {
    case TransferOutcome::Stored:
      // "test", a notice, or nothing at all. A notice says that nothing was stored again.
      if (!result.empty()) PrintError(out, result);
      if (!IsNoticeOutcome(result)) out << ImportedLine(args[0], counted, tables) << '\n';
      return kExitOk;
    case TransferOutcome::StoredWithWarning:
      PrintError(err, result);
      out << ImportedLine(args[0], counted, tables) << '\n';
      return kExitOk;
    case TransferOutcome::Failed:
      break;
  }
  PrintServerError(err, result);
  return kExitFailed;
}

}  // namespace quay::quayctl
