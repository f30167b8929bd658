// Input: the bytes of a schema file, read by the editor's two-sided loader. Whatever loads
// must write out and load again to the same text.
#include <cstdlib>

#include "fuzz/fuzz_input.h"
#include "shared/schema_file.h"
#include "shared/utf16_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static quay::fuzz::MemoryFile file;
  file.Set(data, size);
  quay::SchemaPair pair;
  std::u16string error;
  if (quay::LoadSchema(file.path(), pair, error) != 0) return 0;
  if (pair.targets.size() != pair.sources.size()) std::abort();

  const std::u16string text = quay::SchemaText(pair);
  // The mark and one line feed, so that an empty schema is still a valid file.
  const std::string bytes = std::string("\xFF\xFE\n\0", 4) + quay::EncodeUtf16Le(text);
  file.Set(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  quay::SchemaPair again;
  if (quay::LoadSchema(file.path(), again, error) != 0) std::abort();
  if (quay::SchemaText(again) != text) std::abort();
  return 0;
}
