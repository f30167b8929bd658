/*
 * Receives text lines over a local socket, one report per line, and turns them into terminal
 * output and remembered state. Start makes the socket pair and publishes the sending end's number
 * in the environment, where the reporting code looks it up on each call. A reader thread cuts the
 * byte stream into lines and hands each to Handle, which redraws a count, prints a finished step
 * or records a file or table name. Stop closes the sending end, which lets the reader drain and
 * finish. The recorded names sit under a mutex, as the getters may run while the reader does.
 */
#include "client/sync_progress.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "client/local_name.h"
#include "client/transfer_progress.h"
#include "shared/text.h"

namespace quay {
namespace {

// "NAME N" at the end of a line: NAME may hold spaces, N is the last word.
bool SplitLast(const std::string& text, std::string& name, std::string& number) {
  const size_t space = text.rfind(' ');
  if (space == std::string::npos) return false;
  name = text.substr(0, space);
  number = text.substr(space + 1);
  return true;
}

// Only files of the working folder are taken as the transfer's: they are removed later.
bool InWorkingFolder(const std::string& path) {
  const std::string folder = ToUtf8(kWorkingFolder) + "/";
  // The name must sit directly in the folder: the folder alone, or a path with a further slash
  // such as "./ferrylink/a/b", is refused.
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         path.find("/../") == std::string::npos && path.find('/', folder.size()) == std::string::npos;
}

// Table names come from the site's schema file: no control character reaches the terminal.
std::string Printable(std::string text) {
  // The cast keeps UTF-8 bytes above 0x7f intact; as a signed char they would be negative and turn
  // into '?'.
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return text;
}

std::string Percent(const std::string& sent, const std::string& total) {
  const long long s = std::atoll(sent.c_str()), t = std::atoll(total.c_str());
  // Also avoids dividing by zero; atoll gives 0 for text that is no number.
  if (t <= 0) return "";
  // Whole percent, rounded down: 512 of 2048 gives 25.
  return " (" + std::to_string(s * 100 / t) + "%)";
}

// " at 12.3 MB/s" once the upload has run long enough for a rate to mean something.
std::string Rate(long long bytes, double seconds) {
  if (seconds < 0.5 || bytes <= 0) return "";
  char text[48];
  std::snprintf(text, sizeof text, " at %.1f MB/s", static_cast<double>(bytes) / seconds / 1e6);
  return text;
}

}  // namespace

SyncProgress::SyncProgress(std::FILE* out, bool terminal, StepPrinter step)
    : out_(out), terminal_(terminal), step_(std::move(step)) {}

SyncProgress::~SyncProgress() { Stop(); }

bool SyncProgress::Start() {
  int pair[2];
  // Close-on-exec matters for Stop: a program started meanwhile that inherited the sending end
  // would keep the reader from seeing end of file.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
  send_ = pair[1];
  ::setenv(progress::kDescriptorVariable, std::to_string(send_).c_str(), 1);
  reader_ = std::thread([this, fd = pair[0]] { Read(fd); });
  return true;
}

void SyncProgress::Stop() {
  if (send_ < 0) return;
  ::unsetenv(progress::kDescriptorVariable);
  ::close(send_);
  // Makes a second Stop, such as the destructor's after an explicit one, return at once.
  send_ = -1;
  // The reader handles what is still buffered before it ends; from here on drawn_ belongs to this
  // thread alone.
  reader_.join();
  if (drawn_) {
    std::fputs("\r\033[K", out_);
    std::fflush(out_);
    drawn_ = false;
  }
}

std::vector<std::string> SyncProgress::files() const {
  MutexLock lock(mutex_);
  return files_;
}

std::string SyncProgress::schema_copy() const {
  MutexLock lock(mutex_);
  return schema_copy_;
}

std::string SyncProgress::extracting() const {
  MutexLock lock(mutex_);
  return extracting_;
}

void SyncProgress::Read(int fd) {
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<size_t>(n));
    // One read may bring several lines or end inside one; the unfinished tail waits in pending for
    // the next read.
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      Handle(pending.substr(0, end));
      pending.erase(0, end + 1);
    }
  }
  ::close(fd);
}

void SyncProgress::Redraw(const std::string& text) {
  if (!terminal_) return;
  std::fprintf(out_, "\r\033[K%s", text.c_str());
  std::fflush(out_);
  drawn_ = true;
}

void SyncProgress::Handle(const std::string& line) {
  const size_t space = line.find(' ');
  if (space == std::string::npos) return;
  const std::string kind = line.substr(0, space);
  const std::string rest = Printable(line.substr(space + 1));
  std::string name, number;
  // A finished step replaces the running count on the terminal's line.
  auto finished = [&](const std::string& step, const std::string& what) {
    if (drawn_) {
      std::fputs("\r\033[K", out_);
      drawn_ = false;
    }
    step_(step, what);
  };
  if (kind == "file") {
    // Split at the first space, since the path may hold spaces itself: "data ./ferrylink/my
    // node70000.dat".
    const size_t gap = rest.find(' ');
    if (gap == std::string::npos || !InWorkingFolder(rest.substr(gap + 1))) return;
    MutexLock lock(mutex_);
    files_.push_back(rest.substr(gap + 1));
    if (rest.compare(0, gap, "schema") == 0) schema_copy_ = rest.substr(gap + 1);
  } else if (kind == "select") {
    MutexLock lock(mutex_);
    extracting_ = rest;
  } else if (kind == "rows" && SplitLast(rest, name, number)) {
    Redraw("extracting " + name + ": " + number + (number == "1" ? " row" : " rows"));
  } else if (kind == "table" && SplitLast(rest, name, number)) {
    {
      MutexLock lock(mutex_);
      extracting_.clear();
    }
    // Called after the lock is released, so the step printer never runs under the mutex.
    finished("extracted", name + ": " + number + (number == "1" ? " row" : " rows"));
  } else if (kind == "upload" && SplitLast(rest, name, number)) {
    const auto now = std::chrono::steady_clock::now();
    // For an upload, name holds the bytes sent and number the total.
    const long long sent = std::atoll(name.c_str());
    if (!upload_began_) {
      upload_began_ = now;
      // The rate counts only bytes sent since this first report: 1000000 at first and 21000000 two
      // seconds later show 10.0 MB/s.
      upload_first_bytes_ = sent;
    }
    const double seconds = std::chrono::duration<double>(now - *upload_began_).count();
    Redraw("uploading: " + name + " of " + number + " bytes" + Percent(name, number) +
           Rate(sent - upload_first_bytes_, seconds));
  } else if (kind == "uploaded") {
    finished("uploaded", rest + " bytes");
  }
}

}  // namespace quay
