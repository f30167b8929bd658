/*
 * Stores decoded rows one by one through a single record set that is open from construction to
 * Finish. Add chooses the path by the table's operation: a plain insert, or a search by key
 * followed by an update or an insert, after which KeyMatchRefusal turns the number of matches into
 * the answer. The counts rise only for rows that were written, not for skipped or refused ones.
 */
#include "server/record_set_sink.h"

#include "server/record_writer.h"
#include "shared/decoded_row.h"
#include "shared/exact_field.h"
#include "shared/text.h"

namespace quay {
namespace {

// AddNew, every field of the row in schema order, Update.
void InsertRow(const TableDef& table, const DecodedRow& row, Recordset& records) {
  records.AddNew();
  StoreFieldValues(table, row, records);
  records.Update();
}

}  // namespace

std::u16string KeyMatchRefusal(const TableDef& table, int32_t matches) {
  switch (table.operation.kind()) {
    case TableOperation::Update:
      if (matches == 1) return u"";
      return u"error:when update table:" + table.name + u"\n" + u"there are " +
             DecimalText(matches) + u"duplicate data";
    case TableOperation::UpdateInsert:
    case TableOperation::Mirror:
      if (matches == 0 || matches == 1) return u"";
      // One match is the row that was meant, so three matches are reported as 2 duplicates; the
      // "update" text above gives the full count instead.
      if (matches > 1) {
        return u"error:when update_insert table:" + table.name + u"\n" + u"there are " +
               DecimalText(matches - 1) + u" duplicate data";
      }
      return u"error:when update_insert table:" + table.name + u"\n";
    case TableOperation::Insert:
    case TableOperation::Other:
      return u"";
  }
  return u"";
}

RecordSetSink::RecordSetSink(const TableDef& table, Connection& connection)
    : TableSink(table, connection) {
  records_.Open(table.BuildSelect(), connection, Recordset::CursorType::Static,
                Recordset::LockType::Optimistic, Recordset::CommandType::Text);
}

SinkResult RecordSetSink::Add(DecodedRow& row) {
  const TableOperation operation = table_.operation.kind();
  if (operation == TableOperation::Insert) {
    InsertRow(table_, row, records_);
    ++counts_.inserted;
    return SinkResult::Stored();
  }
  if (!MatchesByKey(operation)) return SinkResult::Stored();  // skipped
  // A NULL in a key is refused before the set is searched or changed.
  if (const std::optional<std::u16string> nullKey = NullKeyField(table_, row)) {
    return SinkResult::Refused(NullKeyMessage(table_, *nullKey));
  }

  const int32_t n = records_.FindKey(KeyTermsOf(table_, row));
  if (n == 1) {
    records_.MoveFirst();
    StoreFieldValues(table_, row, records_);
    records_.Update();
  }
  // Called whatever the number of matches, after the update and ahead of the insert, so that
  // neither the insert nor the next row works under this row's key match.
  records_.Filter(u"");
  if (n == 0 && InsertsUnmatched(operation)) InsertRow(table_, row, records_);

  // Judging after the writes is sound because the counts that lead to a write are the ones
  // accepted here: one match, or none where the operation inserts. With two or more matches
  // nothing has been written.
  std::u16string refused = KeyMatchRefusal(table_, n);
  if (!refused.empty()) return SinkResult::Refused(std::move(refused));
  // A row that met one stored row changed it; one that met none was inserted.
  if (n == 1) {
    ++counts_.updated;
  } else {
    ++counts_.inserted;
  }
  return SinkResult::Stored();
}

SinkResult RecordSetSink::Finish() {
  // The check lets Finish be called again after the set is closed.
  if (records_.IsOpen()) records_.Close();
  return SinkResult::Stored();
}

}  // namespace quay
