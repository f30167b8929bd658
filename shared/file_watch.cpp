/*
 * Tells versions of a settings file apart by their stat data alone and decides when a new one is
 * ready to read. Due stores only the time of its look; the versions it compares with change when
 * the owner calls Loaded or Refused. A version held back as too fresh therefore comes up again at
 * a later look.
 */
#include "shared/file_watch.h"

#include <sys/stat.h>

#include <algorithm>

namespace quay {
namespace {

int64_t Nanoseconds(const timespec& time) {
  return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

}  // namespace

FileStamp StampOf(const std::string& path) {
  struct stat info {};
  FileStamp stamp;
  if (::stat(path.c_str(), &info) != 0) return stamp;
  stamp.exists = true;
  stamp.device = static_cast<uint64_t>(info.st_dev);
  stamp.inode = static_cast<uint64_t>(info.st_ino);
  stamp.size = static_cast<int64_t>(info.st_size);
  stamp.modified_ns = Nanoseconds(info.st_mtim);
  stamp.changed_ns = Nanoseconds(info.st_ctim);
  return stamp;
}

bool FileWatch::Due(const std::string& path, Clock::time_point now, FileStamp* stamp) {
  if (looked_ && now - last_look_ < interval_) return false;
  looked_ = true;
  last_look_ = now;
  *stamp = StampOf(path);
  if (*stamp == loaded_ || *stamp == refused_) return false;
  if (!stamp->exists) return true;  // the owner reads it and refuses it, with the reason
  const bool replaced_whole =
      !loaded_.exists || stamp->inode != loaded_.inode || stamp->device != loaded_.device;
  if (replaced_whole) return true;
  // Rewritten in place: wait until the writer has been done for an interval.
  const auto age = std::chrono::system_clock::now().time_since_epoch() -
                   std::chrono::nanoseconds(std::max(stamp->modified_ns, stamp->changed_ns));
  // The later of the two times counts, because setting the modification time back still moves the
  // status time.
  return age >= interval_;
}

}  // namespace quay
