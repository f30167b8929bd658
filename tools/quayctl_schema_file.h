// quayctl schema write and schema check: schema files made and checked without the editor.
//
// `schema write FILE` reads the plain text form of a whole schema (the lines `quayctl schema
// FILE --side both` prints: "table=T,OP:S,OP" and "field=N,TYPE,LEN,KEY,COND:N,TYPE,LEN,KEY,COND",
// see doc/file-formats.md) and writes the schema file byte for byte as the editor does
// (UTF-16LE, FF FE, CR LF), refusing with its line number whatever the file cannot carry.
// `schema check FILE` reads a schema file and lists, with line numbers, what the readers would
// skip or refuse and what would fail only later at a transfer. Called from main's thread only.
#pragma once

#include <istream>
#include <ostream>
#include <string>

namespace quay::quayctl {

// `schema write FILE` with the text form read from `in`.
[[nodiscard]] int SchemaWriteFrom(std::istream& in, const std::string& path, std::ostream& err);

}  // namespace quay::quayctl
