// A whole transfer through the libraries, without the programs: the node's extraction into a
// data file and the central import of it, as the exact-value and ODBC tests drive them.
#pragma once

#include <filesystem>
#include <string>

#include "server/import.h"

namespace quay::e2e {

// Writes `schemaLines` (UTF-8, LF) as `name`.shm in `dir`, extracts its source tables from
// `nodeConnect` into `name`.dat there and imports that file into `centralConnect` with
// `options` and `origin`. Returns "" when both went through, else the step and its error:
// "source schema: ", "target schema: ", "node: " or "centre: " and the text. `result`, when
// given, receives the import's result.
std::string TransferThroughLibraries(const std::filesystem::path& dir, const std::string& name,
                                     const std::u16string& nodeConnect,
                                     const std::u16string& centralConnect,
                                     const std::string& schemaLines,
                                     const ImportOptions& options = {},
                                     const ImportOrigin* origin = nullptr,
                                     ImportResult* result = nullptr);

}  // namespace quay::e2e
