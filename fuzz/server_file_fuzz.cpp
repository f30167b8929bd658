// Input: the bytes of a server file, loaded and every node looked up.
#include <cstdlib>
#include <mutex>

#include "fuzz/fuzz_input.h"
#include "server/server_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static quay::fuzz::MemoryFile file;
  file.Set(data, size);
  quay::ServerFile server;
  std::u16string error;
  const int result = server.ReadServerFile(file.path(), error);
  if ((result == 0) != error.empty() || (result == 0) != server.loaded()) std::abort();
  if (result != 0) return 0;
  for (const auto& [name, node] : server.nodes()) {
    if (server.Node(name) != &node) std::abort();
    (void)quay::FormatNodeBlock(node);
  }
  return 0;
}
