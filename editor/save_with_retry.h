// SaveWithRetry: the editor's way of writing a file the user may have to put elsewhere.
//
// The file is written whole (AtomicFile, the editor's way: links followed, an existing
// file's mode and owner kept). While that fails and fewer than kMaxChosenPaths paths have
// been chosen, the system's error text is shown in a message box and a save-file chooser asks
// for another path; a chosen path is tried next, Cancel ends the attempts. Called on the GUI
// thread; the toolkit is the caller's.
#pragma once

#include <sys/types.h>

#include <QString>
#include <cstdio>
#include <functional>
#include <string>

namespace quay {

class Toolkit;

// The chooser a failed save opens, and the mode a new file gets (less the umask).
struct SaveChooser {
  QString title;
  QString filter;
  QString defaultExtension;
  QString proposedName;
  mode_t mode = 0666;
};

// Paths a user may choose in one save, over all the files it writes.
inline constexpr int kMaxChosenPaths = 5;

// Writes `path` with `write`; `chosen` counts the chosen paths and may go on from an earlier
// file of the same save. Returns true when `path` now holds a chosen path (whether or not the
// last attempt succeeded).
bool SaveWithRetry(Toolkit& toolkit, const SaveChooser& chooser, std::u16string& path,
                   int& chosen, const std::function<void(std::FILE*)>& write);

}  // namespace quay
