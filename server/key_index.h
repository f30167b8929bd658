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

// A key column as the database names it; `collation` is SQLite's collating sequence.
struct KeyColumn {
  std::u16string name;
  std::string collation;
};

// Whether the engine's own upsert on `keys` finds each incoming row's stored row exactly as
// the key match does: there is a unique index on exactly the key columns (in any order; an
// INTEGER PRIMARY KEY of SQLite counts), and every unique index the engine could take for
// them covers the whole table, is checked at once, keeps NULLs apart and compares with the
// columns' own collations. `table` is the quoted name the database described. Throws DbError.
bool KeyColumnsUnique(Connection& connection, const std::string& table,
                      const std::vector<KeyColumn>& keys);

// The tables of `schema` matched by key whose key columns have no such index.
std::vector<std::u16string> TablesWithoutKeyIndex(Connection& connection,
                                                  const SchemaSet& schema);

}  // namespace quay
