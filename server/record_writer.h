// The import's half of the data file: a decoded row's values assigned to the fields of a
// record set's current row, and its key values sought in the record set.
//
// Free functions on the caller's objects. One thread at a time per record set.
#pragma once

#include <vector>

#include "shared/db/record_filter.h"
#include "shared/field_def.h"
#include "shared/table_def.h"

namespace quay {

class Recordset;
class RowBuffer;
struct DecodedRow;

// Decodes `field`'s value at the row's cursor and assigns it to the same-named field of the
// record set's current row (a blob with no bytes, and a type without an encoding, assign
// nothing). Database errors propagate as DbError; a row too short for the value throws
// DataFileError.
void StoreFieldValue(const FieldDef& field, RowBuffer& row, Recordset& records);

// Assigns the values of a decoded row of `table` to the record set's current row, each to the
// same-named field (an unassigned one is left as it is). Database errors propagate as DbError.
void StoreFieldValues(const TableDef& table, const DecodedRow& row, Recordset& records);

// The key terms that find the stored rows of a decoded row of `table` (Recordset::FindKey):
// its key filter's terms as values. The column names point into `table`.
std::vector<KeyTerm> KeyTermsOf(const TableDef& table, const DecodedRow& row);

}  // namespace quay
