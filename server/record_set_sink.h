// RecordSetSink: the row-by-row sink. Opens the table's SELECT as a static record set and
// stores every row through Import::StoreRow, which matches its key values against the set and
// gives every outcome its exact text. The record set holds the table's selected rows, so
// its memory grows with the table; the import uses it where the set statements cannot go and
// to replay a section whose set statements failed.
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

  [[nodiscard]] int Add(DecodedRow& row, std::u16string& error) override;
  // Closes the record set (its queued statements are answered first).
  [[nodiscard]] int Finish(std::u16string& error) override;

 private:
  const TableDef& table_;
  Recordset records_;
};

}  // namespace quay
