// quayctl tables LOCATION [--create]: the central tables a node's import stores into, made from
// the target half of its schema file, so they need not be written by hand.
//
// One CREATE TABLE per table of the target half, in the central database's engine's own
// column types, and a unique index on the key fields of a table that has any (the import finds
// the rows of "update" and "update_insert" by them). Names are written unquoted, as the import
// writes them, and so must be plain SQL names. Called from main's thread only.
#pragma once

#include <string>
#include <vector>

#include "shared/schema_set.h"
#include "shared/status.h"

namespace quay::quayctl {

enum class Engine { SQLite, PostgreSQL };

// The statements for `schema` (without a final ";"). An error naming the table and field when
// a name is not a plain SQL name or a type has no column type.
Status CreateTableStatements(const SchemaSet& schema, Engine engine,
                             std::vector<std::string>& statements);

}  // namespace quay::quayctl
