// SharedLibrary: one dlopen handle, closed when the object is destroyed.
//
// Opened with RTLD_NOW | RTLD_LOCAL, so a library's missing symbols fail the open rather than
// a later call, and libraries do not see each other's symbols. Movable, not copyable. A
// library's code must not run after its SharedLibrary is gone: hosts keep it while any object
// of it lives (LibraryCache in object_host.h does). Open and Symbol are thread-safe.
#pragma once

#include <string>

namespace quay {

class SharedLibrary {
 public:
  SharedLibrary() = default;
  ~SharedLibrary();
  SharedLibrary(SharedLibrary&& other) noexcept;
  SharedLibrary& operator=(SharedLibrary&& other) noexcept;
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // 0 on success, -1 with the loader's message in *error.
  [[nodiscard]] int Open(const std::string& path, std::string* error);
  void Close();
  bool IsOpen() const { return handle_ != nullptr; }
  // The address of an exported symbol, or null.
  void* Symbol(const char* name) const;

  template <class Function>
  Function Find(const char* name) const {
    return reinterpret_cast<Function>(Symbol(name));
  }

 private:
  void* handle_ = nullptr;
};

// The full path of the library (or program) that contains `address`; empty when unknown.
// A library passes the address of one of its own functions to learn where it was loaded from.
std::string ModulePathOf(const void* address);

}  // namespace quay
