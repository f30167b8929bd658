#include "client/section_writer.h"

#include <vector>

#include "shared/data_file.h"
#include "shared/db/db_error.h"
#include "shared/db/recordset.h"
#include "shared/exact_field.h"
#include "shared/row_buffer.h"
#include "shared/text.h"

namespace quay {
namespace {

// ", key a=1, b='x'" for the key fields of the current row; empty without key fields.
std::u16string RowKeyText(const TableDef& table, const std::vector<Field>& columns) {
  std::u16string text;
  for (size_t i = 0; i < table.fields.size(); ++i) {
    if (!table.fields[i].IsKey()) continue;
    text += text.empty() ? u", key " : u", ";
    const Value& v = columns[i].ValueRef();
    text += table.fields[i].name + u"=" +
            (v.type() == Value::Type::Text ? u"'" + v.AsText() + u"'" : v.MessageText());
  }
  return text;
}

}  // namespace

void ExtractFieldValue(const FieldDef& field, RowBuffer& row, Recordset& records) {
  ExtractFieldValue(field, row, records.Fields().Item(field.name));
}

void ExtractFieldValue(const FieldDef& field, RowBuffer& row, Field f) {
  if (field.type.kind() == FieldType::Blob) {
    if (field.CarriesNull()) {
      AppendNullMark(row, f.ValueRef().IsNull());
      if (f.ValueRef().IsNull()) return;
    }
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
                 std::u16string& error, const std::function<void(int64_t)>& rowWritten,
                 RowFilter* filter) {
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
  std::string key;  // a filter's view of the row's key fields
  int64_t written = 0;
  while (!records.IsEOF()) {
    for (size_t key : keys) {
      if (columns[key].ValueRef().IsNull()) {
        error = NullKeyMessage(table, table.fields[key].name);
        return -1;
      }
    }
    try {
      if (filter == nullptr) {
        for (size_t i = 0; i < columns.size(); ++i) {
          ExtractFieldValue(table.fields[i], row, columns[i]);
        }
      } else {
        key.clear();
        for (size_t i = 0; i < columns.size(); ++i) {
          const int32_t start = row.length();
          ExtractFieldValue(table.fields[i], row, columns[i]);
          if (table.fields[i].IsKey()) {
            key.append(reinterpret_cast<const char*>(row.data()) + start,
                       static_cast<size_t>(row.length() - start));
          }
        }
      }
    } catch (const DbError& e) {
      // Say which row: by its key where the table has one.
      throw DbError(e.code(), e.text() + u"\nerror:in row " + DecimalText(written + 1) +
                                  u" of table " + table.name + RowKeyText(table, columns));
    }
    const bool send =
        filter == nullptr ||
        filter->Send(std::string_view(reinterpret_cast<const char*>(row.data()),
                                      static_cast<size_t>(row.length())),
                     key);
    if (send && WriteRowFrame(file, row, error) != 0) return -1;
    row.Reset();
    if (rowWritten) rowWritten(++written);
    records.MoveNext();
  }
  return 0;
}

}  // namespace quay
