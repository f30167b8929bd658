/*
 * Writes new content to a temporary file beside the given path and puts it in place with one
 * rename. Create opens that file and Commit flushes, closes and renames it; Discard, shared by the
 * destructor, Create and a failed Commit, closes and removes what is left.
 */
#include "editor/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace quay {

AtomicFile::~AtomicFile() { Discard(); }

void AtomicFile::Discard() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  // Checked apart from file_, because a failed rename leaves a closed file that still has to be
  // removed.
  if (!temp_path_.empty()) {
    const int saved = errno;
    ::unlink(temp_path_.c_str());
    errno = saved;
    temp_path_.clear();
  }
}

int AtomicFile::Create(const std::string& path, mode_t mode) {
  Discard();
  if (path.empty()) {
    errno = ENOENT;
    return -1;
  }
  path_ = path;
  static std::atomic<unsigned> counter{0};
  // A name that nobody else uses: O_EXCL refuses an existing one, so a few tries suffice.
  for (int attempt = 0; attempt < 100; ++attempt) {
    // For "a.shm" in process 42 the first candidate is "a.shm.tmp42.0".
    std::string candidate = path + ".tmp" + std::to_string(::getpid()) + "." +
                            std::to_string(counter.fetch_add(1));
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    file_ = ::fdopen(fd, "wb");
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

int AtomicFile::Commit() {
  if (file_ == nullptr) {
    errno = EBADF;
    return -1;
  }
  // A failed write may leave errno untouched; EIO then stands for it.
  auto error = [] { return errno != 0 ? errno : EIO; };
  int failed = 0;
  errno = 0;
  // The order matters: buffered bytes reach the kernel, then the disk, and only then may the
  // rename below expose them; ferror also catches the caller's earlier failed writes.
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

}  // namespace quay
