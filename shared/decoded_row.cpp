/*
 * Decodes the fields strictly in order, since each field's start is known only once the one before
 * it has been read.
 */
#include "shared/decoded_row.h"

#include "shared/data_file.h"
#include "shared/row_buffer.h"

namespace quay {

void DecodedRow::Decode(const TableDef& table, RowBuffer& row) {
  const size_t n = table.fields.size();
  values.resize(n);
  assigned.resize(n);
  row.Rewind();
  for (size_t i = 0; i < n; ++i) {
    assigned[i] = DecodeFieldValue(table.fields[i], row, values[i]);
    // Clears whatever the previous row left in this reused slot.
    if (!assigned[i]) values[i] = Value();
  }
}

}  // namespace quay
