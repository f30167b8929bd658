#include "server/transfer_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "server/server_file.h"
#include "shared/file_descriptor.h"
#include "shared/string_helpers.h"
#include "shared/text.h"
#include "shared/transfer_outcome.h"
#include "shared/utf16_file.h"

namespace quay {

TransferLog::TransferLog(const ServerFile& serverFile, LocalClock clock)
    : server_file_(serverFile), clock_(clock ? std::move(clock) : LocalClock(CurrentLocalTime)) {}

std::u16string TransferLog::ResultWord(const std::u16string& error) {
  // The log is written before a warning can arise, so any text other than a stored outcome
  // (a warning a client reports among them) is a failure.
  return ClassifyOutcome(error) == TransferOutcome::Stored ? u"success" : u"failed";
}

std::u16string TransferLog::FormatLine(const LocalTime& time, const std::u16string& location,
                                       const std::u16string& user, const std::u16string& action,
                                       const std::u16string& error) {
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%4d%02d%02d %2d:%2d:%2d", time.year, time.month, time.day,
                time.hour, time.minute, time.second);
  std::u16string line = FromUtf8(stamp);
  // Control characters of any field are escaped, so that one event is one line whatever a
  // client put in its texts (a CR LF in a reported error would otherwise forge a line).
  line += u",";
  line += EscapeControls(location);
  line += u",";
  line += EscapeControls(user);
  line += u",";
  line += ResultWord(error);
  line += u",";
  line += EscapeControls(action);
  line += u",";
  line += EscapeControls(error);
  line += u"\r\n";
  return line;
}

int TransferLog::WriteLog(const std::u16string& location, const std::u16string& user,
                          const std::u16string& action, std::u16string& error) const {
  const bool failed = ResultWord(error) == u"failed";
  if (!server_file_.loaded()) {
    error = u"error:serious error no chance to log as server file not initialized properly";
    return -1;
  }
  std::optional<std::u16string> path = server_file_.AppSetting(u"logfile");
  if (!path) {
    if (failed) {
      error = u"error:not found log file";
      return -1;
    }
    return 0;
  }
  // Nothing is truncated: every line goes to the end of whatever the file holds, in one
  // write, so lines of concurrent writers never mix.
  FileDescriptor file(::open(NativePath(*path).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                             0640));
  if (file.get() < 0) {
    error = u"error:when open log file." + *path + SystemErrorText();
    return -1;
  }
  const std::string bytes = ToUtf8(FormatLine(clock_(), location, user, action, error));
  const int failure = AppendWholeLine(file.get(), bytes);
  if (failure != 0) {
    error = u"error:when write log file" + SystemErrorText(failure);
    return -1;
  }
  return 0;
}

int TransferLog::AppendWholeLine(int fd, const std::string& bytes) {
  // Every writer of the log takes the file's lock for its line, so the end it finds is the
  // end its line starts at, and a line cut short by a full disk can be taken back before
  // another line is glued to it.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return errno;
  }
  struct stat before {};
  if (::fstat(fd, &before) != 0) {
    const int failure = errno;
    ::flock(fd, LOCK_UN);
    return failure;
  }
  size_t done = 0;
  int failure = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = errno;
      break;
    }
    if (n == 0) {
      failure = ENOSPC;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (failure != 0 && done > 0) {
    // Whole lines or none: the fragment goes. Truncating gives space back, so it works on a
    // full disk too.
    if (::ftruncate(fd, before.st_size) != 0) failure = errno;
  }
  ::flock(fd, LOCK_UN);
  return failure;
}

}  // namespace quay
