// Reading and writing schema files (*.shm: UTF-16LE with FF FE, CR LF lines,
// "table=target:source" and "field=target:source" lines).
//
// The server and the client load one half into a SchemaSet; the editor loads and writes both
// halves as a SchemaPair. Every function returns 0 or -1 and grows `error` as the messages
// say. Files are opened and closed inside each call. Thread-safe on distinct objects.
#pragma once

#include <cstdio>
#include <string>

#include "shared/schema_set.h"

namespace quay {

// One half (server and client). Empties `schema` first.
int LoadSchema(const std::u16string& path, SchemaSide side, SchemaSet& schema,
               std::u16string& error);
int ParseSchema(std::FILE* file, SchemaSide side, SchemaSet& schema, std::u16string& error);

// Both halves (editor). Empties `pair` first.
int LoadSchema(const std::u16string& path, SchemaPair& pair, std::u16string& error);

// Writes the lines of `pair` (without the byte order mark, which the caller writes first).
// Returns 0, or -1 with errno set when the stream took fewer bytes than the text has (a full
// disk shows here on an unbuffered stream, at the flush otherwise).
int WriteSchema(std::FILE* file, const SchemaPair& pair);
// The text WriteSchema writes, for callers that write elsewhere.
std::u16string SchemaText(const SchemaPair& pair);

std::u16string FormatTable(const TableDef& table);
std::u16string FormatField(const FieldDef& field);

}  // namespace quay
