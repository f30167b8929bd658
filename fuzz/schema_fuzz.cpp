// Input: the bytes of a schema file, read by the one-sided loader as both halves.
#include <cstdlib>

#include "fuzz/fuzz_input.h"
#include "shared/schema_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static quay::fuzz::MemoryFile file;
  file.Set(data, size);
  for (quay::SchemaSide side : {quay::SchemaSide::Source, quay::SchemaSide::Target}) {
    quay::SchemaSet schema;
    std::u16string error;
    const int result = quay::LoadSchema(file.path(), side, schema, error);
    if ((result == 0) != error.empty()) std::abort();
  }
  return 0;
}
