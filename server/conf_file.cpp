/*
 * Reads settings text line by line and passes each key and value to a callback, whose first error
 * ends the reading.
 */
#include "server/conf_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace quay {
namespace {

std::string Trim(const std::string& s) {
  // The carriage return is in the set so that files with Windows line ends read the same.
  const size_t begin = s.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return {};
  return s.substr(begin, s.find_last_not_of(" \t\r") - begin + 1);
}

}  // namespace

Status ReadConfLines(std::istream& in, const std::string& name, const ConfLine& take) {
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    // The comment is cut before the split, so a value cannot contain `#`. The split is at the
    // first `=`: `a = b=c # d` gives key `a` and value `b=c`.
    line = Trim(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    const size_t eq = line.find('=');
    const std::string key = eq == std::string::npos ? line : Trim(line.substr(0, eq));
    const std::string value = eq == std::string::npos ? "" : Trim(line.substr(eq + 1));
    Status taken = take(key, value, name + ":" + std::to_string(number) + ": ");
    if (!taken.ok()) return taken;
  }
  return Status::Ok();
}

Status ReadConfFile(const std::filesystem::path& path,
                    const std::function<Status(std::istream&, const std::string&)>& read) {
  std::ifstream in(path);
  if (!in) {
    if (access(path.c_str(), F_OK) != 0) return Status::Ok();
    return Status::Error("cannot read " + path.string() + ": " + std::strerror(errno));
  }
  return read(in, path.string());
}

}  // namespace quay
