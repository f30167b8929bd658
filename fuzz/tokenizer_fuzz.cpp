// Input: byte 0 the flags, byte 1 the number of separator units (0-3), byte 2 the number of
// comment marker units (0-2), then UTF-16LE units: separators, marker, text.
#include <cstdlib>

#include "fuzz/fuzz_input.h"
#include "shared/line_tokenizer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  quay::LineTokenizer t;
  t.flags = data[0] & 31;
  const size_t separators = data[1] % 4;
  const size_t marker = data[2] % 3;
  std::u16string units = quay::fuzz::Units(data + 3, size - 3);
  if (units.size() < separators + marker) return 0;
  t.separators = units.substr(0, separators);
  t.commentMarker = units.substr(separators, marker);
  t.text = units.substr(separators + marker);
  t.Tokenize();

  size_t total = 0;
  for (const std::u16string& token : t.tokens()) {
    total += token.size();
    if ((t.flags & quay::LineTokenizer::DropBlank) && token.empty()) std::abort();
  }
  // Tokens are pieces of the text: together never longer than it.
  if (total > t.text.size()) std::abort();
  return 0;
}
