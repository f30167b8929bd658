// Extraction: selects the rows of every table of the node's schema from the local database
// into the data file, one forward-only SELECT per table, so memory does not grow with the
// tables.
//
// Holds what the control keeps between calls for this step: the local database's connection
// string (deciphered) and the source half of the downloaded schema. The database connection
// and record set live only inside Extract. One thread at a time.
#pragma once

#include <cstdio>
#include <string>

#include "shared/schema_set.h"

namespace quay {

class Extraction {
 public:
  std::u16string connectString;
  SchemaSet schema;

  // Writes one section per table, in schema order, to `file` (open for writing, left open).
  // Returns 0 with `error` untouched, or -1 with `error` replaced:
  // "error:when extract table:" + table + "\n" + the writer's text when a write fails, or
  // "error:" + the database's text + "\n" when the database fails. After a failure the file
  // holds the complete sections written so far and part of the failing one.
  int Extract(std::FILE* file, std::u16string& error) const;
};

}  // namespace quay
