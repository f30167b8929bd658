#include "server/site_config.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "server/server_file.h"
#include "shared/db/provider_table.h"
#include "shared/text.h"

namespace quay {
namespace {

std::string Trim(const std::string& s) {
  const size_t begin = s.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return {};
  return s.substr(begin, s.find_last_not_of(" \t\r") - begin + 1);
}

}  // namespace

Status SiteConfig::Load(const std::filesystem::path& site_dir) {
  const std::filesystem::path path = site_dir / kFileName;
  std::ifstream in(path);
  if (!in) {
    if (access(path.c_str(), F_OK) != 0) return Status::Ok();
    return Status::Error("cannot read " + path.string() + ": " + std::strerror(errno));
  }
  return Parse(in, path.string());
}

Status SiteConfig::Parse(std::istream& in, const std::string& name) {
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    line = Trim(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    const size_t eq = line.find('=');
    const std::string key = eq == std::string::npos ? line : Trim(line.substr(0, eq));
    const std::string value = eq == std::string::npos ? "" : Trim(line.substr(eq + 1));
    if (key == "state" && value == "local") {
      state = State::kLocal;
    } else if (key == "state" && value == "central") {
      state = State::kCentral;
    } else {
      return Status::Error(name + ":" + std::to_string(number) +
                           ": expected state = local|central");
    }
  }
  return Status::Ok();
}

Status SiteConfig::CentralConnect(const std::filesystem::path& site_dir, const std::string& what,
                                  const std::string& not_postgres, std::u16string* connect) {
  Mutex lock;
  ServerFile server(lock);
  std::u16string text;
  if (server.ReadServerFile(FromUtf8((site_dir / "quaycfg.app").string()), text) != 0) {
    return Status::Error(what + " the central database, but the server file cannot be read: " +
                         ToUtf8(text));
  }
  const auto central = server.AppSetting(u"connect");
  if (!central || central->empty()) {
    return Status::Error(what + " the central database, but the server file names none");
  }
  // Every host writes to it while imports hold their transactions open: only a database
  // server takes that; a central SQLite file would make them wait and fail.
  if (EngineNamedBy(*central) != DbEngine::Postgres) {
    return Status::Error(not_postgres);
  }
  *connect = *central;
  return Status::Ok();
}

}  // namespace quay
