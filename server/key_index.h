// KeyIndex: whether the central tables that an import matches by key ("update",
// "update_insert") have an index on their key columns. With one, the set-based import finds
// each incoming row's stored row through it, so an import costs by its own rows whatever the
// table holds; without one the database must read the whole table for each import. Used by
// `quayctl import` for its hint. Reads the database's catalog; one thread at a time.
#pragma once

#include <string>
#include <vector>

#include "shared/schema_set.h"

namespace quay {

class Connection;

// Whether an index of `table` begins with exactly its key columns, in any order (an
// INTEGER PRIMARY KEY of SQLite counts as one). Throws DbError.
bool KeyColumnsIndexed(Connection& connection, const TableDef& table);

// The tables of `schema` matched by key whose key columns have no such index.
std::vector<std::u16string> TablesWithoutKeyIndex(Connection& connection,
                                                  const SchemaSet& schema);

}  // namespace quay
