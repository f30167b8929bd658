// RecordSetSink: the row-by-row sink, which holds the import's row rules. Opens the table's
// SELECT as a static record set and stores every row by its table's operation: "insert" adds
// it; "update", "update_insert" and "mirror" match its key values against the set (in the
// set's hash index, not by the database) and update the one row found, insert where nothing
// matched and the operation allows it, and refuse any other count with its exact text. The
// record set holds the table's selected rows, so its memory grows with the table; the import
// uses it where the set statements cannot go and to replay a section whose set statements
// failed.
#pragma once

#include "server/table_sink.h"
#include "shared/db/recordset.h"
#include "shared/table_def.h"

namespace quay {

class Connection;

class RecordSetSink : public TableSink {
 public:
  // Opens the record set. Throws DbError.
  RecordSetSink(const TableDef& table, Connection& connection);

  [[nodiscard]] SinkResult Add(DecodedRow& row) override;
  // Closes the record set (its queued statements are answered first).
  [[nodiscard]] SinkResult Finish() override;

 private:
  Recordset records_;
};

// What a row of an "update", "update_insert" or "mirror" table that found `matches` stored
// rows by its keys reports: nothing when it was stored ("update": exactly one match; the
// others: none or one), the refusal's text otherwise.
std::u16string KeyMatchRefusal(const TableDef& table, int32_t matches);

}  // namespace quay
