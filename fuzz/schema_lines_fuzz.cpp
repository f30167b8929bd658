// Input: the plain text form of a schema (what `quayctl schema write` reads), and the same
// bytes as a schema file (what `quayctl schema check` reads). Text the form accepts must give a
// schema file that the editor's loader reads back to the same pair, and that the check finds
// readable line by line.
#include <cstdlib>
#include <sstream>

#include "fuzz/fuzz_input.h"
#include "shared/schema_file.h"
#include "shared/utf16_file.h"
#include "tools/schema_lines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  quay::CheckSchemaBytes(input);

  std::istringstream in(input);
  quay::SchemaPair pair;
  if (!quay::ReadSchemaLines(in, pair).empty()) return 0;
  const std::u16string text = quay::SchemaText(pair);
  const std::string bytes = std::string("\xFF\xFE\n\0", 4) + quay::EncodeUtf16Le(text);
  static quay::fuzz::MemoryFile file;
  file.Set(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  quay::SchemaPair again;
  std::u16string error;
  if (quay::LoadSchema(file.path(), again, error) != 0) std::abort();
  if (again.targets.size() != pair.targets.size()) std::abort();
  if (quay::SchemaText(again) != text) std::abort();
  for (const quay::SchemaProblem& p : quay::CheckSchemaBytes(bytes)) {
    // The check may question the content, never the form the writer produced.
    if (!p.readable) std::abort();
  }
  return 0;
}
