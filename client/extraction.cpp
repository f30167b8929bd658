#include "client/extraction.h"

#include <exception>

#include "client/section_writer.h"
#include "client/transfer_progress.h"

#include "shared/db/connection.h"
#include "shared/db/db_error.h"
#include "shared/db/recordset.h"
#include "shared/exact_field.h"
#include "shared/table_def.h"
#include "shared/text.h"

namespace quay {

int Extraction::Extract(std::FILE* file, std::u16string& error) const {
  try {
    Connection connection;
    connection.Open(connectString, u"", u"", -1);
    connection.SetCursorLocation(Connection::adUseClient);
    connection.SetExactValues(NeedsExactValues(schema));
    // Declared after the connection, so that it is released first on every way out.
    Recordset records;
    for (const TableDef& table : schema) {
      progress::TableStarted(table.name);
      records.Open(table.BuildSelect(), connection, Recordset::adOpenForwardOnly,
                   Recordset::adLockOptimistic, Recordset::adCmdText);
      std::u16string writeError;
      int64_t rows = 0;
      const auto counted = [&](int64_t n) {
        rows = n;
        progress::RowsWritten(table.name, n);
      };
      if (WriteSection(table, file, records, writeError, counted) != 0) {
        error = u"error:when extract table:" + table.name + u"\n" + writeError;
        return -1;
      }
      progress::TableDone(table.name, rows);
      records.Close();
    }
    connection.Close();
    return 0;
  } catch (const DbError& failure) {
    error = failure.Report();
  } catch (const std::exception& failure) {
    // A row the data file cannot take, or memory running out: still a text, never a throw.
    error = u"error:" + FromUtf8(failure.what()) + u"\n";
  }
  return -1;
}

}  // namespace quay
