/*
 * Runs a program with fork and exec and gathers its standard output and standard error through one
 * pipe. ReadSome does the reading and appends to output_, which WaitForLine scans line by line and
 * Wait returns whole. out_fd_ becomes -1 at the end of the output and pid_ once the child is
 * reaped, which tells the other methods what is left to do.
 */
#include "e2e/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

namespace quay::e2e {

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::filesystem::path& dir) {
  if (argv.empty()) throw std::runtime_error("no program to start");
  int fds[2];
  // Both ends close on exec, but the copies dup2 makes on 1 and 2 do not carry the flag, so the
  // new program keeps the pipe only as its output.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe: " + std::string(strerror(errno)));
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const std::string folder = dir.string();
  const pid_t parent = getpid();

  pid_ = fork();
  if (pid_ < 0) {
    close(fds[0]);
    close(fds[1]);
    throw std::runtime_error("fork: " + std::string(strerror(errno)));
  }
  if (pid_ == 0) {
    // Only async-signal-safe calls from here to exec.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl ran, no signal would come; a changed parent id reveals that.
    if (getppid() != parent) _exit(127);
    const int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(fds[1], 1) < 0 || dup2(fds[1], 2) < 0 ||
        chdir(folder.c_str()) != 0) {
      _exit(127);
    }
    // The test process blocks no signals the child needs, but a host may have: clear them.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  // With this write end still open here, read would never report the end of the output.
  close(fds[1]);
  out_fd_ = fds[0];
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) Terminate();
  if (out_fd_ >= 0) close(out_fd_);
}

bool ChildProcess::ReadSome(std::chrono::milliseconds timeout) {
  if (out_fd_ < 0) return false;
  pollfd p{out_fd_, POLLIN, 0};
  const int ready = poll(&p, 1, static_cast<int>(timeout.count()));
  if (ready < 0 && errno == EINTR) return true;
  if (ready == 0) return true;
  if (ready < 0) {
    close(out_fd_);
    out_fd_ = -1;
    return false;
  }
  char buffer[4096];
  const ssize_t n = read(out_fd_, buffer, sizeof buffer);
  if (n < 0 && errno == EINTR) return true;
  if (n <= 0) {
    close(out_fd_);
    out_fd_ = -1;
    return false;
  }
  output_.append(buffer, static_cast<size_t>(n));
  return true;
}

std::string ChildProcess::WaitForLine(const std::string& prefix,
                                      std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    size_t end;
    while ((end = output_.find('\n', line_start_)) != std::string::npos) {
      const std::string line = output_.substr(line_start_, end - line_start_);
      // A line is used up whether it matches or not, so a later call starts after it.
      line_start_ = end + 1;
      if (line.rfind(prefix, 0) == 0) return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !ReadSome(std::min(left, std::chrono::milliseconds(200)))) {
      if (out_fd_ < 0 || left.count() <= 0) return {};
    }
  }
}

// Drains the pipe before waitpid, since a child blocked on a full pipe would never exit.
ChildProcess::Result ChildProcess::Wait() {
  while (out_fd_ >= 0) ReadSome(std::chrono::milliseconds(1000));
  Result result;
  result.output = output_;
  if (pid_ > 0) {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Keeps the destructor from signalling an id the system may have reused; a second Wait()
    // reports exit code -1.
    pid_ = -1;
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  }
  return result;
}

ChildProcess::Result ChildProcess::Terminate() {
  if (pid_ > 0) kill(pid_, SIGTERM);
  return Wait();
}

ChildProcess::Result ChildProcess::Run(const std::vector<std::string>& argv,
                                       const std::filesystem::path& dir) {
  ChildProcess child(argv, dir);
  return child.Wait();
}

}  // namespace quay::e2e
