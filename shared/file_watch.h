// FileStamp and FileWatch: tell a long-running reader of a settings file when to read it again.
//
// A FileStamp is what tells one version of a file from the next without reading it: the device
// and inode (a file replaced by rename is another inode), the size and the times of the last
// change of content and of status, to the nanosecond.
//
// A FileWatch remembers the version its owner has read and answers, at most once per interval,
// whether the file should be read again: when its stamp differs from that version and from the
// last version the owner refused, and the new version is complete. A file replaced whole (by
// rename: another inode) is complete at once; a file rewritten in place is taken as complete
// once it has not changed for an interval, so that a slow writer is not caught halfway. The
// owner reads the file, takes the stamp again (Settled) and then calls Loaded or Refused.
//
// Not thread-safe: the owner calls it under its own lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace quay {

struct FileStamp {
  bool exists = false;
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modified_ns = 0;  // content, since the epoch
  int64_t changed_ns = 0;   // status
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the file at `path` (following links); exists == false when it cannot be
// looked at.
FileStamp StampOf(const std::string& path);

class FileWatch {
 public:
  using Clock = std::chrono::steady_clock;

  explicit FileWatch(std::chrono::milliseconds interval) : interval_(interval) {}

  // The version just read and kept.
  void Loaded(const FileStamp& stamp) { loaded_ = stamp; }
  // The version just read could not be used; it is not read again until it changes.
  void Refused(const FileStamp& stamp) { refused_ = stamp; }

  // True when the file at `path` should be read now; `*stamp` is its stamp then. The file
  // is looked at only when an interval has passed since the last look.
  bool Due(const std::string& path, Clock::time_point now, FileStamp* stamp);

  // True when the file still has the stamp `before` it had when the owner began to read it:
  // the owner then read one whole version.
  static bool Settled(const std::string& path, const FileStamp& before) {
    return StampOf(path) == before;
  }

 private:
  const std::chrono::milliseconds interval_;
  FileStamp loaded_;
  FileStamp refused_;
  bool looked_ = false;
  Clock::time_point last_look_;
};

}  // namespace quay
