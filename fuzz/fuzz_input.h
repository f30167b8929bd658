// Helpers for the fuzz targets: the input as UTF-16 units, and a memory file that readers
// taking a path can open through /proc/self/fd. One per process; libFuzzer runs targets on one
// thread.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace quay::fuzz {

// Little-endian 16-bit units of the bytes (an odd final byte is dropped).
inline std::u16string Units(const uint8_t* data, size_t size) {
  std::u16string text(size / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  return text;
}

// A file in memory whose content each run replaces.
class MemoryFile {
 public:
  MemoryFile() : fd_(memfd_create("quay-fuzz", 0)) {
    if (fd_ < 0) std::abort();
    path_ = u"/proc/self/fd/";
    for (char c : std::to_string(fd_)) path_ += static_cast<char16_t>(c);
  }
  void Set(const uint8_t* data, size_t size) {
    if (ftruncate(fd_, 0) != 0) std::abort();
    size_t done = 0;
    while (done < size) {
      const ssize_t n = pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
      if (n <= 0) std::abort();
      done += static_cast<size_t>(n);
    }
  }
  const std::u16string& path() const { return path_; }

 private:
  int fd_;
  std::u16string path_;
};

}  // namespace quay::fuzz
