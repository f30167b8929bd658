#include "server/resync_request.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "shared/atomic_file.h"
#include "shared/string_helpers.h"
#include "shared/text.h"

namespace quay {
namespace {

constexpr char kFolder[] = "./resync";

// The location's UTF-8 bytes in hexadecimal: any location name is one file name.
std::string RequestPath(const std::u16string& location) {
  static const char kDigits[] = "0123456789abcdef";
  std::string name;
  for (const unsigned char c : ToUtf8(location)) {
    name += kDigits[c >> 4];
    name += kDigits[c & 15];
  }
  return std::string(kFolder) + "/" + name;
}

}  // namespace

std::optional<std::u16string> ReadResyncRequest(const std::u16string& location) {
  std::ifstream in(RequestPath(location), std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.empty()) return std::nullopt;
  return FromUtf8(text);
}

int WriteResyncRequest(const std::u16string& location, const std::u16string& tables,
                       std::u16string& error) {
  if (::mkdir(kFolder, 0750) != 0 && errno != EEXIST) {
    error = SystemErrorText();
    return -1;
  }
  if (ReplaceFileContent(RequestPath(location), ToUtf8(tables), 0640) != 0) {
    error = SystemErrorText();
    return -1;
  }
  return 0;
}

void ClearResyncRequest(const std::u16string& location, const std::u16string& handed) {
  // A request written again after this one was handed out stays for the next sync.
  if (ReadResyncRequest(location) == handed) std::remove(RequestPath(location).c_str());
}

}  // namespace quay
