// AtomicFile: writes a file so that its path holds either the old content or the whole new
// one, never a half-written file.
//
// Create() opens a new temporary file beside the target; the caller writes through file();
// Commit() flushes it to disk and renames it onto the target. A crash, a full disk or a failed
// write leaves the old file in place. The object owns the temporary file and removes it unless
// Commit() succeeded. One thread at a time.
//
// Two ways to treat what is there already:
//   Target::Edit     (a file the user opened in the editor or names on the command line) a
//                    path that is a symbolic link (or a chain of them) is followed to the file
//                    it names: that file is replaced and the links stay as they are, so
//                    whatever reads the link sees the new content. An existing target keeps
//                    its permission bits and owner; a new one gets the mode less the umask.
//   Target::Replace  (files the programs own: the server file quayctl writes, the registry,
//                    the key file, the accounts) the path itself is replaced, a link too, and
//                    the new file has exactly the mode given, whatever the umask and the old
//                    file's mode were.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace quay {

class AtomicFile {
 public:
  enum class Target { Edit, Replace };

  AtomicFile() = default;
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Opens the temporary file for `path` (UTF-8). Target::Edit: when the target exists, the
  // temporary file takes its permission bits and owner (-1 with EPERM when the owner cannot be
  // given to it, so a save never hands another user's file over to the caller); otherwise it
  // is created with `mode` less the process umask. Target::Replace: it gets `mode` exactly.
  // Returns 0, or -1 with errno set.
  [[nodiscard]] int Create(const std::string& path, mode_t mode, Target target = Target::Edit);

  // The open temporary file; valid between a successful Create() and Commit().
  std::FILE* file() const { return file_; }

  // Flushes, syncs and closes the temporary file and renames it onto the target. Returns 0, or
  // -1 with errno set (the temporary file is removed and the target left as it was).
  [[nodiscard]] int Commit();

 private:
  void Discard();
  // Target::Edit: gives the open temporary file `fd` the owner and permission bits of the
  // existing target; Target::Replace: `mode`, exactly.
  int SetOwnerAndMode(int fd, mode_t mode) const;

  Target target_ = Target::Edit;
  std::string path_;
  std::string temp_path_;
  std::FILE* file_ = nullptr;
};

// Writes `bytes` as the whole new content of `path` with AtomicFile and Target::Replace.
// Returns 0, or -1 with errno set (the old file, if any, left as it was).
[[nodiscard]] int ReplaceFileContent(const std::string& path, std::string_view bytes,
                                     mode_t mode);

}  // namespace quay
