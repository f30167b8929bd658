/*
 * Counts the rows of a node's data file by walking it with the node's own schema and storing
 * nothing but the counts. The server file names both paths, the schema gives the walk its tables,
 * and two callbacks do the counting: one opens a section's entry, the other adds to the newest
 * entry.
 */
#include "hosts/harborsite/history/data_file_rows.h"

#include <mutex>

#include "server/server_file.h"
#include "shared/data_file.h"
#include "shared/schema_file.h"
#include "shared/string_helpers.h"
#include "shared/text.h"
#include "shared/utf16_file.h"

namespace quay {

Status CountDataFileRows(const std::string& location, std::vector<TableRows>* out) {
  out->clear();
  ServerFile server;
  std::u16string text;
  if (server.ReadServerFile(kServerFilePath, text) != 0) return Status::Error(ToUtf8(text));
  const ServerNode* node = server.Node(FromUtf8(location));
  const auto schema_path = node ? node->Setting(NodeKey::kSchemaFileEx) : std::nullopt;
  const auto data_path = node ? node->Setting(NodeKey::kDataFileEx) : std::nullopt;
  if (!schema_path || !data_path) return Status::Error("no schema or data file for " + location);
  SchemaSet schema;
  if (LoadSchema(*schema_path, SchemaSide::Target, schema, text) != 0) {
    return Status::Error(ToUtf8(text));
  }
  UniqueFile file = OpenFile(*data_path, "rb");
  if (!file) return Status::Error(ToUtf8(SystemErrorText()));
  std::vector<TableRows> counted;
  int32_t first_word = 0;
  const int result = WalkDataFile(
      file.get(), schema,
      [&](const TableDef& table, std::u16string&) {
        // `read` starts at 0 rather than unset, because the row callback increments through it; a
        // section without rows thus reports 0.
        counted.push_back(TableRows{ToUtf8(table.name), 0, std::nullopt, std::nullopt});
        return 0;
      },
      [&](const TableDef&, RowBuffer&, std::u16string&) {
        ++*counted.back().read;
        return 0;
      },
      first_word, text);
  // A walk that fails midway drops its partial counts, and `out` stays empty.
  if (result != 0) return Status::Error(ToUtf8(text));
  *out = std::move(counted);
  return Status::Ok();
}

}  // namespace quay
