#include "server/record_set_sink.h"

#include "server/import.h"
#include "shared/decoded_row.h"

namespace quay {

RecordSetSink::RecordSetSink(const TableDef& table, Connection& connection) : table_(table) {
  records_.Open(table.BuildSelect(), connection, Recordset::adOpenStatic,
                Recordset::adLockOptimistic, Recordset::adCmdText);
}

int RecordSetSink::Add(DecodedRow& row, std::u16string& error) {
  const int32_t before = records_.RecordCount();
  const int r = Import::StoreRow(table_, row, records_, error);
  if (r == 0 && StoresRows(table_.operation.kind())) {
    // StoreRow adds a row to the set exactly when it inserted one.
    if (records_.RecordCount() > before) {
      ++counts_.inserted;
    } else {
      ++counts_.updated;
    }
  }
  return r;
}

int RecordSetSink::Finish(std::u16string&) {
  if (records_.IsOpen()) records_.Close();
  return 0;
}

}  // namespace quay
