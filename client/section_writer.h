// The extraction's half of the data file: the values of a record set's rows, encoded by the
// schema's field types into one data file section.
//
// Free functions on the caller's objects; the record set is the caller's and is moved on row
// by row. One thread at a time per record set.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "shared/field_def.h"
#include "shared/table_def.h"

namespace quay {

class Field;
class Recordset;
class RowBuffer;

// Decides, for a node that sends changed rows only, which rows go into the section: the
// writer hands it each row's encoded bytes and the encoded bytes of the table's key fields
// (empty without key fields); false leaves the row out. Implemented by the extraction.
class RowFilter {
 public:
  virtual ~RowFilter() = default;
  virtual bool Send(std::string_view row, std::string_view key) = 0;
};

// Appends `field`'s value in the record set's current row to `row`, encoded by its type.
// Database errors, and a value the type cannot carry, throw DbError.
void ExtractFieldValue(const FieldDef& field, RowBuffer& row, Recordset& records);
// The same from a column handle of the current row, found once per section by the caller.
void ExtractFieldValue(const FieldDef& field, RowBuffer& row, Field column);

// Writes `table`'s whole data file section from `records` (positioned on its first row) to
// `file`. Returns 0, or -1 with `error` replaced (a failed write, a NULL in a key field of an
// "update" or "update_insert" table). Database errors propagate as DbError. `rowWritten`,
// when given, is called after each row with the count so far (rows read, written or not).
// `filter`, when given, chooses the rows written.
int WriteSection(const TableDef& table, std::FILE* file, Recordset& records,
                 std::u16string& error,
                 const std::function<void(int64_t)>& rowWritten = nullptr,
                 RowFilter* filter = nullptr);

}  // namespace quay
