// FileDescriptor: owns one POSIX file descriptor and closes it when destroyed.
// Move-only; -1 means "none". Not synchronised: one owner at a time.
#pragma once

#include <unistd.h>

#include <utility>

namespace quay {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  // Hands the descriptor over; this object then owns nothing.
  int release() { return std::exchange(fd_, -1); }
  // Closes now, for a caller that must know whether the last writes reached the file: false
  // with errno set when close fails. This object then owns nothing.
  [[nodiscard]] bool Close() { return ::close(release()) == 0; }

 private:
  int fd_;
};

}  // namespace quay
