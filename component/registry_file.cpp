/*
 * Loads the registry file into a Registry and rewrites it under a lock. UpdateRegistry holds the
 * lock from before ReadRegistry until the new content is in place; ReadRegistry takes none itself,
 * so both plain readers and a writer already holding the lock can use it.
 */
#include "component/registry_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "shared/atomic_file.h"
#include "shared/file_descriptor.h"

namespace quay {

namespace {

// Reads errno, so call it directly after the call that failed.
std::string ErrnoText(const std::string& what, const std::filesystem::path& path) {
  return what + " " + path.string() + ": " + std::strerror(errno);
}

}  // namespace

std::filesystem::path DefaultRegistryPath() {
  // A variable set to an empty text counts as unset, here and below.
  if (const char* path = std::getenv("QUAY_REGISTRY"); path && *path) return path;
  const char* dir = std::getenv("QUAY_CONFIG_DIR");
  return std::filesystem::path(dir && *dir ? dir : "/etc/quay") / "registry";
}

int ReadRegistry(const std::filesystem::path& path, Registry* registry, std::string* error) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) {
      *registry = Registry();
      return 0;
    }
    *error = ErrnoText("cannot open the registry", path);
    return -1;
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = ErrnoText("cannot read the registry", path);
      return -1;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  std::string parse_error;
  if (Registry::Parse(text, registry, &parse_error) != 0) {
    *error = path.string() + ": " + parse_error;
    return -1;
  }
  return 0;
}

int UpdateRegistry(const std::filesystem::path& path,
                   const std::function<void(Registry&)>& change, std::string* error) {
  std::error_code ec;
  std::filesystem::path folder = path.parent_path();
  if (!folder.empty()) {
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      *error = "cannot create the folder " + folder.string() + ": " + ec.message();
      return -1;
    }
  }

  std::filesystem::path lock_path = path;
  // += extends the file name, giving registry.lock beside registry, where / would add a path part.
  lock_path += ".lock";
  FileDescriptor lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (lock.get() < 0) {
    *error = ErrnoText("cannot open the registry lock", lock_path);
    return -1;
  }
  // The lock belongs to the open file description, so threads that each open the file exclude one
  // another too. A signal can interrupt the wait, which then starts again.
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) {
      *error = ErrnoText("cannot lock the registry", lock_path);
      return -1;
    }
  }

  Registry registry;
  // Reading before the lock was held could miss another writer's update, and the write below would
  // then undo it.
  if (ReadRegistry(path, &registry, error) != 0) return -1;
  change(registry);
  // Parse skips the line starting with ";", so it does not pile up over updates; other comment
  // lines in the file are lost on a rewrite.
  std::string text = "; Quay registry of component classes. Written by quayctl register.\n" +
                     registry.Format();

  if (ReplaceFileContent(path.string(), text, 0644) != 0) {
    *error = ErrnoText("cannot write", path);
    return -1;
  }
  return 0;
}

}  // namespace quay
