#include "shared/db/backend.h"

#include "shared/text.h"

namespace quay {

std::string QuoteIdentifier(const std::u16string& name) {
  std::string out = "\"";
  for (char c : ToUtf8(name)) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace quay
