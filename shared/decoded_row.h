// DecodedRow: one data file row taken apart once into the values of its table's fields, in
// schema order, for whatever stores it (a record set, set statements) and for the key match.
//
// Plain data, reused from row to row by its owner (the vectors keep their storage). Not
// synchronised.
#pragma once

#include <cstdint>
#include <vector>

#include "shared/db/value.h"
#include "shared/table_def.h"

namespace quay {

class RowBuffer;

struct DecodedRow {
  std::vector<Value> values;   // one per field of the table
  std::vector<bool> assigned;  // false: nothing to assign (a blob of 0 bytes, a type without
                               // an encoding); the value is then NULL

  // Decodes every field of `table` from the row's start. Throws DataFileError when the row is
  // too short or a count is impossible.
  void Decode(const TableDef& table, RowBuffer& row);
};

}  // namespace quay
