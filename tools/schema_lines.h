// The plain text form of a whole schema file and the check of a schema file's bytes, shared by
// `quayctl schema write`, `quayctl schema check` and their fuzz target.
//
// The text form is the lines `quayctl schema FILE --side both` prints (doc/file-formats.md).
// ReadSchemaLines refuses, with line numbers, what the schema file cannot carry;
// CheckSchemaBytes lists, with line numbers, what the readers would skip or refuse and what
// would fail only later at a transfer. Free functions without state; thread-safe.
#pragma once

#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "shared/schema_set.h"

namespace quay {

// One finding, tied to a line of the text or file (0: the whole file). `readable` is false
// when the readers would skip or refuse what the line says (or the whole file), true when they
// read it and it would fail only later, at a transfer.
struct SchemaProblem {
  int line;
  std::string message;
  bool readable = false;
};

// Reads the text form into `pair`; every line that cannot be carried gives a problem, and the
// pair is complete only when there are none.
std::vector<SchemaProblem> ReadSchemaLines(std::istream& in, SchemaPair& pair);

// What is wrong with the bytes of a schema file, in line order.
std::vector<SchemaProblem> CheckSchemaBytes(std::string_view bytes);

}  // namespace quay
