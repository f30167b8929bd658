// TableDef: one table of one half of a schema (its name, its operation and its fields).
//
// The operation is a schema word: its meaning is decided when the text is set.
// Plain data; a SchemaSet owns its tables, a table owns its fields. Parsing lives in
// table_def.cpp, the SQL texts in sql_builder.cpp.
// Not synchronised.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "shared/field_def.h"
#include "shared/schema_side.h"
#include "shared/table_operation.h"

namespace quay {

class RowBuffer;
struct DecodedRow;

struct TableDef {
  TableOperationWord operation;  // "insert", "update", "update_insert", or any text
  std::u16string name;       // table name in its database
  std::vector<FieldDef> fields;

  // Picks the half of a table value «target:source» for `side` and parses it.
  int ParseTable(const std::u16string& value, SchemaSide side, std::u16string& error);
  // Sets name and operation from a half «name,operation».
  int ParseTableSchema(const std::u16string& half, std::u16string& error);
  // Picks the half of a field value for `side`, parses it and appends the field on success.
  int AddField(const std::u16string& value, SchemaSide side, std::u16string& error);

  // "SELECT a,b FROM t[ WHERE c1 AND c2]".
  std::u16string BuildSelect() const;
  // The key terms of `row` (decoded against this table's fields) joined by " AND ".
  // Rewinds `row` before and after. Throws DataFileError when the row is too short.
  std::u16string BuildKeyFilter(RowBuffer& row) const;
  // The same for a row decoded already (its values in this table's field order).
  std::u16string BuildKeyFilter(const DecodedRow& row) const;
  // Calls `take` for each key term of `row` in field order, with its field and the value the
  // term seeks (FieldDef::KeyValue): the terms BuildKeyFilter writes, as values.
  void ForEachKeyValue(const DecodedRow& row,
                       const std::function<void(const FieldDef&, Value&&)>& take) const;
  // The fields' non-empty conditions joined by " AND ".
  std::u16string BuildConditionList() const;
};

}  // namespace quay
