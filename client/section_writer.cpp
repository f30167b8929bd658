#include "client/section_writer.h"

#include <vector>

#include "shared/data_file.h"
#include "shared/db/db_error.h"
#include "shared/db/recordset.h"
#include "shared/row_buffer.h"

namespace quay {

void ExtractFieldValue(const FieldDef& field, RowBuffer& row, Recordset& records) {
  ExtractFieldValue(field, row, records.Fields().Item(field.name));
}

void ExtractFieldValue(const FieldDef& field, RowBuffer& row, Field f) {
  if (field.type.kind() == FieldType::Blob) {
    // Blobs travel through ActualSize and GetChunk, as the component hands them out.
    const int32_t n = f.ActualSize();
    if (n <= 0) {
      row.Append(nullptr, 0, true);
    } else {
      const Value::Bytes bytes = f.GetChunk(n);
      row.Append(bytes.data(), static_cast<int32_t>(bytes.size()), true);
    }
    return;
  }
  try {
    EncodeFieldValue(field, f.ValueRef(), row);
  } catch (const FieldValueError& e) {
    // The extraction reports a value it cannot write as the database's failure.
    throw DbError(DbError::kFail, e.text());
  }
}

int WriteSection(const TableDef& table, std::FILE* file, Recordset& records,
                 std::u16string& error, const std::function<void(int64_t)>& rowWritten) {
  if (WriteSectionHeader(file, table.name, error) != 0) return -1;
  // A row of an "update" or "update_insert" table is found again by its key fields; a NULL
  // there would travel as 0 or empty text and merge unrelated rows.
  std::vector<size_t> keys;
  if (MatchesByKey(table.operation.kind())) {
    for (size_t i = 0; i < table.fields.size(); ++i) {
      if (table.fields[i].IsKey()) keys.push_back(i);
    }
  }
  // Each field's column is found by name once per section, not once per value.
  std::vector<Field> columns;
  columns.reserve(table.fields.size());
  for (const FieldDef& field : table.fields) columns.push_back(records.Fields().Item(field.name));
  RowBuffer row;
  int64_t written = 0;
  while (!records.IsEOF()) {
    for (size_t key : keys) {
      if (columns[key].ValueRef().IsNull()) {
        error = u"error:the key field " + table.fields[key].name + u" of table " + table.name +
                u" is NULL in a row; an " + table.operation +
                u" table finds its rows by their keys and cannot take it\n";
        return -1;
      }
    }
    for (size_t i = 0; i < columns.size(); ++i) ExtractFieldValue(table.fields[i], row, columns[i]);
    if (WriteRowFrame(file, row, error) != 0) return -1;
    row.Reset();
    if (rowWritten) rowWritten(++written);
    records.MoveNext();
  }
  return 0;
}

}  // namespace quay
