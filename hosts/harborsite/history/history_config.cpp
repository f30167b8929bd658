/*
 * Reads the history settings and turns them into a connection string for the chosen store. Parsing
 * writes each accepted line straight into the fields, so an error does not undo the lines before
 * it, and a repeated key takes its last value. Connecting to SQLite also makes sure that the
 * database file exists and can be opened for writing.
 */
#include "hosts/harborsite/history/history_config.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>

#include "server/conf_file.h"
#include "server/site_config.h"
#include "shared/db/provider_table.h"
#include "shared/file_descriptor.h"
#include "shared/text.h"

namespace quay {

Status HistoryConfig::Load(const std::filesystem::path& site_dir) {
  return ReadConfFile(site_dir / "history.conf", [this](std::istream& in, const std::string& name) {
    return Parse(in, name);
  });
}

Status HistoryConfig::Parse(std::istream& in, const std::string& name) {
  return ReadConfLines(in, name, [this](const std::string& key, const std::string& value,
                                        const std::string& where) {
    if (key == "store" && value == "sqlite") {
      store = Store::Sqlite;
    } else if (key == "store" && value == "central") {
      store = Store::Central;
    } else if (key == "late_after_hours") {
      char* end = nullptr;
      const double hours = std::strtod(value.c_str(), &end);
      // "36h" leaves `end` at the 'h' and is refused. The finite check is needed besides the sign
      // check: "nan" is not <= 0, and "inf" or an overflowing "1e999" would make a limit that no
      // node ever exceeds.
      if (value.empty() || *end != '\0' || !std::isfinite(hours) || hours <= 0) {
        return Status::Error(where + "late_after_hours must be a number of hours above 0");
      }
      late_after_hours = hours;
    } else {
      return Status::Error(where + "expected store = sqlite|central or late_after_hours = HOURS");
    }
    return Status::Ok();
  });
}

Status HistoryConfig::ConnectString(const std::filesystem::path& site_dir,
                                    std::u16string* connect) const {
  if (store == Store::Central) {
    return SiteConfig::CentralConnect(
        site_dir, "the history is kept in",
        "store = central needs a PostgreSQL central database; keep the history in the site "
        "folder (store = sqlite) instead",
        connect);
  }
  // Made absolute so that the connection string still names the same file if the working folder
  // changes later.
  const std::filesystem::path file = std::filesystem::absolute(site_dir / "history.db");
  // The path goes into a connection string, whose pieces end at ';'.
  if (file.string().find(';') != std::string::npos) {
    return Status::Error("the site folder's path holds a ';': " + file.string());
  }
  // Without O_TRUNC an existing history keeps its contents. Mode 0600 applies only when this call
  // creates the file; one already there keeps its permissions.
  const FileDescriptor fd(open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  if (fd.get() < 0) {
    return Status::Error("cannot create " + file.string() + ": " + std::strerror(errno));
  }
  *connect = u"Provider=SQLite;Data Source=" + FromUtf8(file.string()) + u";";
  return Status::Ok();
}

}  // namespace quay
