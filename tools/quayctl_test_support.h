// Running one quayctl command for a test, in-process or as the program through the shell: its
// exit code and what it printed.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <utility>

#include "tools/quayctl_commands.h"

namespace quay::quayctl {

struct Result {
  int code;
  std::string out;
  std::string err;
};

inline Result RunCommand(CommandFn fn, Args args) {
  std::ostringstream out, err;
  const int code = fn(std::move(args), out, err);
  return {code, out.str(), err.str()};
}

// Runs `command` through /bin/sh; `out` holds what it wrote to standard output (and to
// standard error, when the command sends it there with 2>&1); code -1 when it did not exit.
inline Result RunShell(const std::string& command) {
  Result r{-1, "", ""};
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return r;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.out.append(buffer, n);
  const int status = pclose(pipe);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace quay::quayctl
