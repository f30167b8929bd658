// Input: the text of a registry file. Whatever parses must come back unchanged through the
// writer: a registration never alters the entries it did not touch.
#include <cstdlib>
#include <string_view>

#include "component/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  quay::Registry registry;
  std::string error;
  if (quay::Registry::Parse(text, &registry, &error) != 0) {
    if (error.empty() || !registry.Empty()) std::abort();
    return 0;
  }
  const std::string written = registry.Format();
  quay::Registry again;
  if (quay::Registry::Parse(written, &again, &error) != 0) std::abort();
  if (!(again == registry) || again.Format() != written) std::abort();
  return 0;
}
