// Local file names in the control's working folder.
//
// Every transfer keeps a copy of the schema file and its data file in the working folder
// ./ferrylink; the control deletes nothing there (`ferrylink sync` removes a transfer's files
// once its import succeeded), so each new file gets the next free name made of
// the remote file's base name, a four-digit counter and its extension: node7.dat becomes
// ./ferrylink/node70000.dat, then node70001.dat. Thread-safe (it only touches the file system);
// the name is free when chosen, so callers create it with "new file only".
#pragma once

#include <string>

namespace quay {

// The control's working folder, relative to the host process's current folder.
inline constexpr char16_t kWorkingFolder[] = u"./ferrylink";

// Picks a free local name for `remotePath` in `folder`, creating the folder (and each missing
// folder above it) first. Both "\" and "/" separate path pieces. Returns 0 with `localPath`
// set, or -1: "error:wrong pathfile format," + remotePath + "\n" when the remote path names no
// file, the system's error text when a folder cannot be created, and `error` unchanged when all
// 10000 names are taken.
[[nodiscard]] int MakeLocalName(const std::u16string& remotePath, const std::u16string& folder,
                                std::u16string& localPath, std::u16string& error);

}  // namespace quay
