// Extraction: selects the rows of every table of the node's schema from the local database
// into the data file, one forward-only SELECT per table, so memory does not grow with the
// tables.
//
// Holds what the control keeps between calls for this step: the local database's connection
// string (deciphered) and the source half of the downloaded schema. The database connection
// and record set live only inside Extract. One thread at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "shared/schema_set.h"

namespace quay {

class RowState;

// What a changes-only extraction did with one table's rows.
struct TableChanges {
  std::u16string table;
  int64_t sent = 0, unchanged = 0, deleted = 0;
};

class Extraction {
 public:
  std::u16string connectString;
  SchemaSet schema;
  // Set (not owned) for a node that sends changed rows only: rows whose digest the state
  // holds for their key are left out, the others are remembered as pending in its open
  // transaction (RowState::Begin, by the caller) and counted in `changes`.
  RowState* state = nullptr;
  mutable std::vector<TableChanges> changes;
  // With `state`: "*" or table names joined by ","; those tables send every row and their
  // state is rebuilt (RowState::ResetTable).
  std::u16string resync;

  // Writes one section per table, in schema order, to `file` (open for writing, left open).
  // Returns 0 with `error` untouched, or -1 with `error` replaced:
  // "error:when extract table:" + table + "\n" + the writer's text when a write fails, or
  // "error:" + the database's text + "\n" when the database fails. After a failure the file
  // holds the complete sections written so far and part of the failing one.
  int Extract(std::FILE* file, std::u16string& error) const;
};

}  // namespace quay
