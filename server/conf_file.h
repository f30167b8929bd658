// The site folder's small settings files (site.conf, history.conf): one `key = value` a line,
// `#` starting a comment, blank lines skipped, spaces around key and value dropped. Plain
// functions; thread-compatible.
#pragma once

#include <filesystem>
#include <functional>
#include <istream>
#include <string>

#include "shared/status.h"

namespace quay {

// Takes one line's key and value; `where` ("NAME:LINE: ") leads the error it returns.
using ConfLine =
    std::function<Status(const std::string& key, const std::string& value,
                         const std::string& where)>;

// Hands each line of `in` to `take`, stopping at its first error. `name` names the file.
Status ReadConfLines(std::istream& in, const std::string& name, const ConfLine& take);

// Opens `path` and reads it with `read`; a missing file is no error and reads nothing.
Status ReadConfFile(const std::filesystem::path& path,
                    const std::function<Status(std::istream&, const std::string&)>& read);

}  // namespace quay
