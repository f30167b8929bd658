// SchemaSet: the tables of one half of a schema file, in file order, owned by value.
// SchemaPair: the editor's model of a whole schema file, both halves index-aligned.
// Plain data, not synchronised.
#pragma once

#include <vector>

#include "shared/table_def.h"

namespace quay {

using SchemaSet = std::vector<TableDef>;

struct SchemaPair {
  std::vector<TableDef> targets;  // pair i's central table
  std::vector<TableDef> sources;  // pair i's node table
};

}  // namespace quay
