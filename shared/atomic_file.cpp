#include "shared/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace quay {

namespace {

// As many links as the kernel follows in one lookup (Linux's MAXSYMLINKS).
constexpr int kMaxLinks = 40;

// The target of the symbolic link `path`, read whole.
int ReadLink(const std::string& path, std::string& target) {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (length < 0) return -1;
    if (static_cast<size_t>(length) < buffer.size()) {
      target.assign(buffer.data(), static_cast<size_t>(length));
      return 0;
    }
    buffer.resize(buffer.size() * 2);
  }
}

// Follows symbolic links in the last part of `path` to the file they name, which need not
// exist yet. Links in the folders above need no following: a file created in a linked folder
// lies beside the target already.
int ResolveLinks(std::string& path) {
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT ? 0 : -1;
    if (!S_ISLNK(info.st_mode)) return 0;
    std::string target;
    if (ReadLink(path, target) != 0) return -1;
    if (target.empty()) {
      errno = ENOENT;
      return -1;
    }
    if (target.front() != '/') {
      // A relative link is relative to the folder that holds it.
      const size_t slash = path.rfind('/');
      if (slash != std::string::npos) target.insert(0, path, 0, slash + 1);
    }
    path = std::move(target);
  }
  errno = ELOOP;
  return -1;
}

}  // namespace

AtomicFile::~AtomicFile() { Discard(); }

void AtomicFile::Discard() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (!temp_path_.empty()) {
    const int saved = errno;
    ::unlink(temp_path_.c_str());
    errno = saved;
    temp_path_.clear();
  }
}

int AtomicFile::Create(const std::string& path, mode_t mode, Target target) {
  Discard();
  if (path.empty()) {
    errno = ENOENT;
    return -1;
  }
  target_ = target;
  path_ = path;
  if (target_ == Target::Edit && ResolveLinks(path_) != 0) return -1;
  static std::atomic<unsigned> counter{0};
  // A name that nobody else uses: O_EXCL refuses an existing one, so a few tries suffice.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate =
        path_ + ".tmp" + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1));
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    if (SetOwnerAndMode(fd, mode) == 0) file_ = ::fdopen(fd, "wb");
    if (file_ == nullptr) {
      const int saved = errno;
      ::close(fd);
      ::unlink(candidate.c_str());
      errno = saved;
      return -1;
    }
    temp_path_ = std::move(candidate);
    return 0;
  }
  errno = EEXIST;
  return -1;
}

int AtomicFile::SetOwnerAndMode(int fd, mode_t mode) const {
  // The umask may have taken bits away that a program's own file must have.
  if (target_ == Target::Replace) return ::fchmod(fd, mode);
  struct stat target {};
  if (::stat(path_.c_str(), &target) != 0) return errno == ENOENT ? 0 : -1;
  if (!S_ISREG(target.st_mode)) return 0;  // the rename refuses it later
  struct stat own {};
  if (::fstat(fd, &own) != 0) return -1;
  if (own.st_uid != target.st_uid || own.st_gid != target.st_gid) {
    if (::fchown(fd, target.st_uid, target.st_gid) != 0) return -1;
  }
  // After the owner: a change of owner clears the set-user-ID and set-group-ID bits.
  return ::fchmod(fd, target.st_mode & 07777);
}

int AtomicFile::Commit() {
  if (file_ == nullptr) {
    errno = EBADF;
    return -1;
  }
  // A failed write may leave errno untouched; EIO then stands for it.
  auto error = [] { return errno != 0 ? errno : EIO; };
  int failed = 0;
  errno = 0;
  if (std::fflush(file_) != 0 || std::ferror(file_) != 0 || ::fsync(::fileno(file_)) != 0)
    failed = error();
  errno = 0;
  const int closed = std::fclose(file_);
  file_ = nullptr;
  if (failed == 0 && closed != 0) failed = error();
  if (failed == 0 && ::rename(temp_path_.c_str(), path_.c_str()) != 0) failed = error();
  if (failed != 0) {
    Discard();
    errno = failed;
    return -1;
  }
  temp_path_.clear();
  return 0;
}

int ReplaceFileContent(const std::string& path, std::string_view bytes, mode_t mode) {
  int failed = 0;
  {
    AtomicFile file;
    if (file.Create(path, mode, AtomicFile::Target::Replace) != 0) return -1;
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file.file()) == bytes.size())
      return file.Commit();
    failed = errno != 0 ? errno : EIO;
  }  // the temporary file goes here, and closing it may change errno
  errno = failed;
  return -1;
}

}  // namespace quay
