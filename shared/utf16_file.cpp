#include "shared/utf16_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "shared/string_helpers.h"
#include "shared/text.h"

namespace quay {

std::string NativePath(std::u16string_view path) {
  std::string native = ToUtf8(UpToZero(path));
  std::replace(native.begin(), native.end(), '\\', '/');
  return native;
}

UniqueFile OpenFile(std::u16string_view path, const char* mode) {
  return UniqueFile(std::fopen(NativePath(path).c_str(), mode));
}

int ReadWholeFile(std::FILE* file, std::string& bytes, std::u16string& error) {
  bytes.clear();
  struct stat info {};
  if (fstat(fileno(file), &info) != 0) {
    error = SystemErrorText();
    return -1;
  }
  if (!S_ISREG(info.st_mode)) {
    // A folder or a device has no size to read; treat it as the failed read it would be.
    error = SystemErrorText(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    return -1;
  }
  const size_t size = static_cast<size_t>(info.st_size);
  bytes.resize(size);
  std::rewind(file);
  errno = 0;
  const size_t got = size == 0 ? 0 : std::fread(bytes.data(), 1, size, file);
  if (got < size) {
    // A short read without an error number (the file shrank) still fails.
    error = SystemErrorText(errno != 0 ? errno : EIO);
    bytes.clear();
    return -1;
  }
  return 0;
}

bool DecodeUtf16File(std::string_view bytes, std::u16string& text) {
  text.clear();
  if (bytes.size() < 3) return false;
  auto unit = [&](size_t i) {
    return static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                 (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  };
  if (unit(0) != 0xFEFF) return false;
  const size_t units = bytes.size() / 2;
  text.reserve(units - 1);
  for (size_t i = 1; i < units; ++i) {
    const char16_t c = unit(i);
    if (c == 0) break;  // a text ends at its first zero unit
    text.push_back(c);
  }
  return true;
}

std::string EncodeUtf16Le(std::u16string_view text) {
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

}  // namespace quay
