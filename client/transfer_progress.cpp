#include "client/transfer_progress.h"

#include <sys/socket.h>

#include <chrono>
#include <cstdlib>

#include "shared/text.h"

namespace quay::progress {
namespace {

// The watcher's socket, or -1. Read on every call: a host may set or clear the variable
// between transfers.
int Descriptor() {
  const char* text = std::getenv(kDescriptorVariable);
  if (text == nullptr || *text == '\0') return -1;
  char* end = nullptr;
  const long fd = std::strtol(text, &end, 10);
  if (*end != '\0' || fd < 0 || fd > 1 << 20) return -1;
  // Only a stream socket: a stale number must never make us write into some other file.
  int type = 0;
  socklen_t size = sizeof type;
  if (getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_TYPE, &type, &size) != 0 ||
      type != SOCK_STREAM)
    return -1;
  return static_cast<int>(fd);
}

void Send(const std::string& line) {
  const int fd = Descriptor();
  if (fd < 0) return;
  const std::string text = line + "\n";
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;  // the watcher is gone: the transfer goes on without it
    done += static_cast<size_t>(n);
  }
}

using Clock = std::chrono::steady_clock;
thread_local Clock::time_point lastCount;

// True at most every quarter second, so a fast loop does not flood the watcher; the first
// count after a finished step always goes.
bool Due() {
  const Clock::time_point now = Clock::now();
  if (now - lastCount < std::chrono::milliseconds(250)) return false;
  lastCount = now;
  return true;
}

void Finished(const std::string& line) {
  lastCount = Clock::time_point();
  Send(line);
}

// Names and paths go on one line: line breaks (no table or path should have them) become spaces.
std::string OneLine(const std::u16string& text) {
  std::string out = ToUtf8(text);
  for (char& c : out)
    if (c == '\n' || c == '\r') c = ' ';
  return out;
}

}  // namespace

void LocalFile(const char* kind, const std::u16string& path) {
  Finished(std::string("file ") + kind + " " + OneLine(path));
}

void TableStarted(const std::u16string& table) { Send("select " + OneLine(table)); }

void RowsWritten(const std::u16string& table, int64_t rows) {
  if (Due()) Send("rows " + OneLine(table) + " " + std::to_string(rows));
}

void TableDone(const std::u16string& table, int64_t rows) {
  Finished("table " + OneLine(table) + " " + std::to_string(rows));
}

void UploadSent(int64_t sent, int64_t total) {
  if (Due()) Send("upload " + std::to_string(sent) + " " + std::to_string(total));
}

void UploadDone(int64_t sent) { Finished("uploaded " + std::to_string(sent)); }

}  // namespace quay::progress
