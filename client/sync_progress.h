// SyncProgress: the watching side of `ferrylink sync`: receives what the transfer control
// reports (transfer_progress.h) while ToTransferData runs, shows it, and remembers the local
// files the transfer created so that the command can remove them after a successful import.
//
// On a terminal the running counts (rows extracted, bytes uploaded) are redrawn in place on one
// line; elsewhere only the finished steps are printed, one line each, through `step` (the
// command's own line format). Owns a socket pair and one reader thread between Start and Stop;
// Start and Stop are called from the command's thread.
#pragma once

#include <chrono>
#include <cstdio>
#include <optional>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "shared/mutex.h"

namespace quay {

class SyncProgress {
 public:
  using StepPrinter = std::function<void(const std::string& name, const std::string& what)>;

  SyncProgress(std::FILE* out, bool terminal, StepPrinter step);
  ~SyncProgress();
  SyncProgress(const SyncProgress&) = delete;
  SyncProgress& operator=(const SyncProgress&) = delete;

  // Opens the channel and names it in the environment for the control. False when it cannot;
  // the transfer then runs without progress (and without knowing its files).
  bool Start();
  // Closes the channel, shows what is still unread and clears the environment entry.
  void Stop();

  // The local files the transfer named (schema copy, data file), in the order named.
  std::vector<std::string> files() const;
  // The local copy of the schema file ("" before the transfer named it).
  std::string schema_copy() const;
  // The table whose SELECT ran last and did not finish: after a failed extraction, the table
  // it failed in ("" when none did).
  std::string extracting() const;

 private:
  void Read(int fd);
  void Handle(const std::string& line);
  void Redraw(const std::string& text);

  std::FILE* out_;
  bool terminal_;
  StepPrinter step_;
  int send_ = -1;
  std::thread reader_;
  mutable Mutex mutex_;
  std::vector<std::string> files_ GUARDED_BY(mutex_);
  std::string schema_copy_ GUARDED_BY(mutex_);
  std::string extracting_ GUARDED_BY(mutex_);
  bool drawn_ = false;  // a running count is on the terminal's current line
  // The upload's first report, for its rate (the reader thread's own).
  std::optional<std::chrono::steady_clock::time_point> upload_began_;
  long long upload_first_bytes_ = 0;
};

}  // namespace quay
