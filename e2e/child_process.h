// ChildProcess: one program of the product started by a test, with its standard output and
// standard error read through one pipe.
//
// The child runs in a folder of the caller's choice with standard input from /dev/null, and
// is sent SIGTERM when its parent dies, so a crashed test leaves no server behind. The
// destructor terminates a child that still runs and reaps it. One thread uses an object.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace quay::e2e {

class ChildProcess {
 public:
  struct Result {
    int exit_code = -1;  // -1 when the child did not exit normally
    std::string output;
  };

  // Starts argv[0] (a path) with the rest as its arguments, in `dir`. Throws
  // std::runtime_error when it cannot be started.
  ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& dir);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Reads the output until a line that starts with `prefix` and returns it (without the line
  // end); "" when the child ends or `timeout` passes first.
  std::string WaitForLine(const std::string& prefix, std::chrono::milliseconds timeout);

  // Reads the output to its end and waits for the child.
  Result Wait();

  // SIGTERM, then Wait().
  Result Terminate();

  pid_t pid() const { return pid_; }

  // Runs a program to its end.
  static Result Run(const std::vector<std::string>& argv, const std::filesystem::path& dir);

 private:
  // Appends what the pipe holds within `timeout`; false at the end of the output.
  bool ReadSome(std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string output_;    // everything read so far
  size_t line_start_ = 0;  // where WaitForLine goes on looking
};

}  // namespace quay::e2e
