// TransferLog: the server's text log of transfer events, one line per event appended to the
// file named by the application setting "logfile":
//   yyyymmdd hh:mm:ss,location,user,result,action,error CR LF
// with hours, minutes and seconds padded by a space, and the line in UTF-8. Control characters
// inside a field are written as escapes (EscapeControls), so one event is always one line. A
// log that does not exist yet is created with mode 0640.
//
// Holds a reference to its owner's server file, which it reads but never loads, and the
// clock that stamps lines. The file is opened, appended to under O_APPEND and the file's own
// lock (flock), and closed for every line, so any number of threads and processes may log at
// once without interleaving lines, and a line the disk cannot take leaves no fragment behind.
// No lock of the server object is taken.
#pragma once

#include <string>

#include "server/local_time.h"

namespace quay {

class ServerFile;

inline constexpr char16_t kActionInitialSchema[] = u"load on and get schema";
inline constexpr char16_t kActionParseData[] = u"parse data and transfered to database";
inline constexpr char16_t kActionReportError[] = u"error report from location";

class TransferLog {
 public:
  TransferLog(const ServerFile& serverFile, LocalClock clock);

  // Appends the event's line; `error` is the event's text and decides the result word.
  // Returns 0 (written, or nothing to report and no log configured), or -1 with `error`
  // replaced by the log's own failure message.
  [[nodiscard]] int WriteLog(const std::u16string& location, const std::u16string& user,
                             const std::u16string& action, std::u16string& error) const;

  // The line WriteLog writes for an event at `time`, CR LF included.
  static std::u16string FormatLine(const LocalTime& time, const std::u16string& location,
                                   const std::u16string& user, const std::u16string& action,
                                   const std::u16string& error);
  // "failed" for a non-empty error other than "test" or a notice, else "success".
  static std::u16string ResultWord(const std::u16string& error);

  // Appends `bytes` to the end of the open file `fd` as one whole line: under the file's lock,
  // and when the disk takes only part of it, that part is cut off again. Returns 0 or the
  // errno of the failure.
  static int AppendWholeLine(int fd, const std::string& bytes);

 private:
  const ServerFile& server_file_;
  LocalClock clock_;
};

}  // namespace quay
