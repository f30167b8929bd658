/*
 * Moves decoded values into a record set's current row and turns a row's keys into search terms.
 * Both store functions end in Assign, which chooses how a value is written. Neither calls AddNew
 * or Update, so the caller must choose the row before and commit it afterwards.
 */
#include "server/record_writer.h"

#include "shared/data_file.h"
#include "shared/db/recordset.h"
#include "shared/decoded_row.h"
#include "shared/row_buffer.h"

namespace quay {

namespace {

void Assign(const FieldDef& field, Value value, Recordset& records) {
  Field f = records.Fields().Item(field.name);
  if (field.type.kind() == FieldType::Blob && !value.IsNull()) {
    // Blobs travel through AppendChunk, as the component takes them (a NULL-marked blob's
    // NULL is assigned as it is).
    f.AppendChunk(value.AsBytes());
  } else {
    f.SetValue(std::move(value));
  }
}

}  // namespace

void StoreFieldValue(const FieldDef& field, RowBuffer& row, Recordset& records) {
  Value v;
  if (DecodeFieldValue(field, row, v)) Assign(field, std::move(v), records);
}

void StoreFieldValues(const TableDef& table, const DecodedRow& row, Recordset& records) {
  // Stops at the shorter of the two lists; `assigned` must be at least as long as `values`, since
  // it is read by the same index.
  for (size_t i = 0; i < table.fields.size() && i < row.values.size(); ++i) {
    if (row.assigned[i]) Assign(table.fields[i], row.values[i], records);
  }
}

std::vector<KeyTerm> KeyTermsOf(const TableDef& table, const DecodedRow& row) {
  std::vector<KeyTerm> terms;
  table.ForEachKeyValue(row, [&](const FieldDef& field, Value&& sought) {
    // The term refers to the name held by `table`, so the terms must not outlive it.
    terms.push_back(KeyTerm{field.name, std::move(sought)});
  });
  return terms;
}

}  // namespace quay
