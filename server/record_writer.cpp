#include "server/record_writer.h"

#include "shared/data_file.h"
#include "shared/db/recordset.h"
#include "shared/row_buffer.h"

namespace quay {

void StoreFieldValue(const FieldDef& field, RowBuffer& row, Recordset& records) {
  Value v;
  if (!DecodeFieldValue(field, row, v)) return;
  Field f = records.Fields().Item(field.name);
  if (field.type.kind() == FieldType::Blob) {
    f.AppendChunk(v.AsBytes());
  } else {
    f.SetValue(std::move(v));
  }
}

void StoreFieldValues(const TableDef& table, RowBuffer& row, Recordset& records) {
  for (const FieldDef& field : table.fields) StoreFieldValue(field, row, records);
}

}  // namespace quay
