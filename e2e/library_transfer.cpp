/*
 * Runs one transfer in a single process: the schema text becomes a file, both sides of it are
 * loaded, and the node's rows pass through a data file on disk into the central import. The first
 * step that fails ends the run.
 */
#include "e2e/library_transfer.h"

#include <cstdio>

#include "client/extraction.h"
#include "server/test_site.h"
#include "shared/schema_file.h"
#include "shared/text.h"

namespace quay::e2e {

std::string TransferThroughLibraries(const std::filesystem::path& dir, const std::string& name,
                                     const std::u16string& nodeConnect,
                                     const std::u16string& centralConnect,
                                     const std::string& schemaLines, const ImportOptions& options,
                                     const ImportOrigin* origin, ImportResult* result) {
  const std::filesystem::path shm = dir / (name + ".shm");
  testing::WriteFile(shm, testing::Utf16FileBytes(FromUtf8(schemaLines)));
  std::u16string error;
  Extraction extraction;
  extraction.connectString = nodeConnect;
  // One schema file serves both ends: it is loaded here for the source side and again below for
  // the target side.
  if (LoadSchema(FromUtf8(shm.string()), SchemaSide::Source, extraction.schema, error) != 0) {
    return "source schema: " + ToUtf8(error);
  }
  SchemaSet target;
  if (LoadSchema(FromUtf8(shm.string()), SchemaSide::Target, target, error) != 0) {
    return "target schema: " + ToUtf8(error);
  }
  const std::string dat = (dir / (name + ".dat")).string();
  // Mode "wb" truncates, so a repeated transfer with the same `dir` and `name` replaces the
  // earlier data.
  std::FILE* out = std::fopen(dat.c_str(), "wb");
  const int extracted = extraction.Extract(out, error);
  // Closed before the result is checked, so a failed extraction also releases the file, and
  // buffered rows are flushed before the import reopens it.
  std::fclose(out);
  if (extracted != 0) return "node: " + ToUtf8(error);
  std::FILE* in = std::fopen(dat.c_str(), "rb");
  // Takes the import's result when the caller passed no `result`.
  ImportResult ignored;
  const int imported = Import::ImportRows(target, in, centralConnect, error, origin, options,
                                          result ? result : &ignored);
  std::fclose(in);
  if (imported != 0) return "centre: " + ToUtf8(error);
  return "";
}

}  // namespace quay::e2e
