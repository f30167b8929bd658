/*
 * Wraps the dynamic loader: SharedLibrary owns one dlopen handle, and ModulePathOf maps an address
 * back to the file it was loaded from. A null handle means closed, and Close and Symbol accept
 * that state. Open closes the current library first, so a failed Open leaves the object closed.
 */
#include "component/shared_library.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <utility>

namespace quay {

SharedLibrary::~SharedLibrary() { Close(); }

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
  if (this != &other) {
    // Without the self check above, this would close the very handle about to be taken over.
    Close();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

int SharedLibrary::Open(const std::string& path, std::string* error) {
  Close();
  // dlerror's text is per thread, so reading it right after the failed call is safe.
  handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* message = ::dlerror();
    *error = message ? message : "cannot load " + path;
    return -1;
  }
  return 0;
}

void SharedLibrary::Close() {
  if (handle_) ::dlclose(std::exchange(handle_, nullptr));
}

void* SharedLibrary::Symbol(const char* name) const {
  return handle_ ? ::dlsym(handle_, name) : nullptr;
}

std::string ModulePathOf(const void* address) {
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || !info.dli_fname) return {};
  char resolved[PATH_MAX];
  // When the path cannot be resolved, the loader's own spelling is returned.
  if (::realpath(info.dli_fname, resolved)) return resolved;
  return info.dli_fname;
}

}  // namespace quay
