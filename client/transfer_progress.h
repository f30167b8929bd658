// TransferProgress: how far this process's transfer got, told to a watcher outside the control
// (`ferrylink sync` shows it on the terminal and removes the local files it names afterwards).
//
// The control is created by ProgID, from a library the host loads with its own copy of this
// code, so the report travels as text lines on a local socket whose descriptor the environment
// variable QUAY_PROGRESS_FD names. Without it (every other host) each call does nothing. Lines:
//   file schema|data PATH     a local file the transfer created
//   select TABLE              the SELECT of TABLE is about to run
//   rows TABLE N              N rows of TABLE written so far (at most a few per second)
//   table TABLE N             TABLE is complete with N rows
//   upload SENT TOTAL         bytes of the data file sent so far (at most a few per second)
//   uploaded SENT             the data file is on the server
// A watcher that went away costs nothing (no SIGPIPE). Calls come from the control's thread.
#pragma once

#include <cstdint>
#include <string>

namespace quay::progress {

inline constexpr char kDescriptorVariable[] = "QUAY_PROGRESS_FD";

void LocalFile(const char* kind, const std::u16string& path);
void TableStarted(const std::u16string& table);
// Called for every row; sends a line when enough time passed since the last one.
void RowsWritten(const std::u16string& table, int64_t rows);
void TableDone(const std::u16string& table, int64_t rows);
void UploadSent(int64_t sent, int64_t total);
void UploadDone(int64_t sent);

}  // namespace quay::progress
