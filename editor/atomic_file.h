// AtomicFile: writes a file so that its path holds either the old content or the whole new
// one, never a half-written file.
//
// Create() opens a new temporary file beside the target; the caller writes through file();
// Commit() flushes it to disk and renames it onto the target. A crash, a full disk or a failed
// write leaves the old file in place. A path that is a symbolic link (or a chain of them) is
// followed to the file it names: that file is replaced and the links stay as they are, so
// whatever reads the link sees the new content. An existing target keeps its permission bits
// and owner; a new one is created with the mode given. The object owns the temporary file and
// removes it unless Commit() succeeded. One thread at a time.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

namespace quay {

class AtomicFile {
 public:
  AtomicFile() = default;
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Opens the temporary file for `path` (UTF-8). When the target exists, the temporary file
  // takes its permission bits and owner (-1 with EPERM when the owner cannot be given to it,
  // so a save never hands another user's file over to the caller); otherwise it is created
  // with `mode` less the process umask. Returns 0, or -1 with errno set.
  int Create(const std::string& path, mode_t mode);

  // The open temporary file; valid between a successful Create() and Commit().
  std::FILE* file() const { return file_; }

  // Flushes, syncs and closes the temporary file and renames it onto the target. Returns 0, or
  // -1 with errno set (the temporary file is removed and the target left as it was).
  int Commit();

 private:
  void Discard();
  // Gives the open temporary file `fd` the owner and permission bits of the existing target.
  int TakeOverTarget(int fd) const;

  std::string path_;
  std::string temp_path_;
  std::FILE* file_ = nullptr;
};

}  // namespace quay
