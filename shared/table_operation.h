// TableOperation: what a schema table's operation word tells the import to do with its rows.
#pragma once

#include <string_view>

#include "shared/schema_word.h"

namespace quay {

enum class TableOperation {
  Insert,        // "insert": every row is added
  Update,        // "update": every row changes the one stored row with its keys
  UpdateInsert,  // "update_insert": changes the stored row with its keys, or adds it
  Mirror,        // "mirror": as update_insert, and the keys the node no longer has are
                 // deleted; only for a node that sends changed rows only
  Other,         // any other word: the table's rows are read and skipped
};

// Exact, lower-case words; anything else is Other.
TableOperation ParseTableOperation(std::u16string_view text);

// Update and UpdateInsert find a stored row by the row's key fields.
inline bool MatchesByKey(TableOperation operation) {
  return operation == TableOperation::Update || operation == TableOperation::UpdateInsert ||
         operation == TableOperation::Mirror;
}
// UpdateInsert and Mirror add a row that matches no stored row.
inline bool InsertsUnmatched(TableOperation operation) {
  return operation == TableOperation::UpdateInsert || operation == TableOperation::Mirror;
}
// Every operation but Other stores the table's rows.
inline bool StoresRows(TableOperation operation) { return operation != TableOperation::Other; }

using TableOperationWord = SchemaWord<TableOperation, ParseTableOperation>;

}  // namespace quay
