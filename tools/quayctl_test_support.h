// Running one quayctl command in-process for a test: its exit code and what it printed.
#pragma once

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

}  // namespace quay::quayctl
