// Small helpers the benchmarks share: settings from the environment, stopping with a message,
// timing a piece of work, and running the peer tools through the shell.
//
// Plain functions for the benchmarks' single thread.
#pragma once

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace quay::bench {

// Value of the environment variable, or "" when unset.
inline std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Stops the benchmark with `what` when `ok` is false.
inline void Check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what.c_str());
    std::exit(1);
  }
}

// Wall-clock seconds `work` takes.
inline double Seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs `command` through /bin/sh; stops the benchmark unless it exits 0.
inline void Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  Check(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0,
        "command failed: " + command);
}

// `text` quoted for the shell (the temporary folders' paths).
inline std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Writes `lines` (ASCII) as a schema file: FF FE, then each character as UTF-16LE.
inline void WriteSchemaFile(const char* path, const char* lines) {
  std::string bytes = "\xFF\xFE";
  for (const char* p = lines; *p; ++p) {
    bytes += *p;
    bytes += '\0';
  }
  std::FILE* file = std::fopen(path, "wb");
  Check(file && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size(),
        std::string("cannot write the schema file ") + path);
  std::fclose(file);
}

}  // namespace quay::bench
