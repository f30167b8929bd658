#include "server/import.h"


#include "server/server_file.h"
#include "shared/data_file.h"
#include "shared/db/connection.h"
#include "shared/db/db_error.h"
#include "shared/db/recordset.h"
#include "shared/row_buffer.h"
#include "shared/schema_file.h"
#include "shared/string_helpers.h"
#include "shared/text.h"
#include "shared/utf16_file.h"

namespace quay {
Import::Import(ServerFile& serverFile) : server_file_(serverFile) {}

int Import::ImportDataFile(const std::u16string& location, const std::u16string& user,
                           std::u16string& error) {
  if (server_file_.ReadServerFile(kServerFilePath, error) != 0) {
    error = u"error:when initialize server\n" + error;
    return -1;
  }
  const ServerNode* node = server_file_.Node(location);
  if (node == nullptr) {
    error = u"error: no this node:" + location;
    return -1;
  }
  std::optional<std::u16string> schemaPath = node->Setting(u"schemafileex");
  if (!schemaPath) {
    error = u"error:no schemafile information at this node" + location;
    return -1;
  }
  std::optional<std::u16string> dataPath = node->Setting(u"datafileex");
  if (!dataPath) {
    error = u"error:no datafile information at this node" + location;
    return -1;
  }
  std::optional<std::u16string> status = node->Setting(u"status");
  if (!status) {
    error = u"error:no status information at this node" + location;
    return -1;
  }
  if (*status == u"forbidden") {
    error = u"error:now the service is forbidden at this node:" + location;
    return -1;
  }
  // A node in test status imports like any other; only the outcome's text differs.
  if (*status == u"test") error = u"test";
  std::optional<std::u16string> connect = server_file_.AppSetting(u"connect");
  if (!connect) {
    error = u"error:no database information at server" + location;
    return -1;
  }
  SchemaSet schema;
  if (LoadSchema(*schemaPath, SchemaSide::Target, schema, error) != 0) {
    error = u"error: when initial schema" + error;
    return -1;
  }
  UniqueFile file = OpenFile(*dataPath, "rbe");
  if (!file) {
    error = u"error:when open data file." + *dataPath + SystemErrorText();
    error = u"error:restore data failed\n" + error;
    return -1;
  }
  const int r = ImportRows(schema, file.get(), *connect, error);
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

// AddNew, every field of the row in schema order, Update.
void InsertRow(const TableDef& table, RowBuffer& row, Recordset& records) {
  records.AddNew();
  for (const FieldDef& field : table.fields) field.ReadValue(row, records);
  records.Update();
}

}  // namespace

int Import::ImportRows(const SchemaSet& schema, std::FILE* file, const std::u16string& connect,
                       std::u16string& error) {
  Connection connection;
  Recordset records;
  try {
    connection.SetCursorLocation(Connection::adUseClient);
    connection.Open(connect, u"", u"", -1);
    connection.BeginTrans();

    // Each section's table is read once into a static record set; its rows are then matched
    // and stored there.
    const SectionCallback openTable = [&](const TableDef& table, std::u16string&) {
      if (records.IsOpen()) records.Close();
      records.Open(table.BuildSelect(), connection, Recordset::adOpenStatic,
                   Recordset::adLockOptimistic, Recordset::adCmdText);
      return 0;
    };
    const RowCallback storeRow = [&](const TableDef& table, RowBuffer& row,
                                     std::u16string& text) {
      return StoreRow(table, row, records, text);
    };
    int r = -1;
    int32_t firstWord = 0;
    if (IsEmptyFile(file)) {
      error = u"error:the datafile format is wrong\n";
    } else {
      r = WalkDataFile(file, schema, openTable, storeRow, firstWord, error);
      // A file that does not begin with a section is no data file: refuse it rather than
      // report success for a file of which nothing was stored.
      if (r == 0 && firstWord != 0) {
        error = u"error:the datafile format is wrong\n";
        r = -1;
      }
    }
    if (records.IsOpen()) records.Close();
    // All or nothing: a failed file leaves no rows behind, so a corrected re-upload does not
    // meet half of this one.
    if (r != 0) {
      connection.RollbackTrans();
      connection.Close();
      return -1;
    }
    connection.CommitTrans();
    connection.Close();
    return 0;
  } catch (const DbError& e) {
    error = e.Report();
    try {
      if (records.IsOpen()) records.Close();
      if (connection.InTransaction()) connection.RollbackTrans();
      connection.Close();
    } catch (const DbError&) {
      // The connection's destructor rolls back whatever is still open.
    }
    return -1;
  }
}

int Import::StoreRow(const TableDef& table, RowBuffer& row, Recordset& records,
                     std::u16string& error) {
  const std::u16string& operation = table.operation;
  if (operation == u"insert") {
    InsertRow(table, row, records);
    return 0;
  }
  if (operation != u"update" && operation != u"update_insert") return 0;  // skipped

  // The key filter is answered from the record set's hash index, not by the database.
  records.Filter(table.BuildKeyFilter(row));
  const int32_t n = records.RecordCount();
  if (n == 1) {
    records.MoveFirst();
    row.Rewind();
    for (const FieldDef& field : table.fields) field.ReadValue(row, records);
    records.Update();
  }
  records.Filter(u"");

  if (operation == u"update") {
    if (n == 1) return 0;
    error += u"error:when update table:" + table.name + u"\n" + u"there are " + DecimalText(n) +
             u"duplicate data";
    return -1;
  }
  if (n == 0) {
    row.Rewind();
    InsertRow(table, row, records);
  }
  if (n == 0 || n == 1) return 0;
  if (n > 1) {
    error += u"error:when update_insert table:" + table.name + u"\n" + u"there are " +
             DecimalText(n - 1) + u" duplicate data";
  } else {
    error += u"error:when update_insert table:" + table.name + u"\n";
  }
  return -1;
}

}  // namespace quay
