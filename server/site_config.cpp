/*
 * Turns site.conf into one enum value and, separately, fetches the connect string of the central
 * database. Load opens the file and Parse takes its lines through a callback, so tests can feed
 * Parse a stream directly. CentralConnect never looks at `state`: the caller decides when a
 * central database is needed.
 */
#include "server/site_config.h"

#include "server/conf_file.h"
#include "server/server_file.h"
#include "shared/db/provider_table.h"
#include "shared/text.h"

namespace quay {

Status SiteConfig::Load(const std::filesystem::path& site_dir) {
  return ReadConfFile(site_dir / kFileName, [this](std::istream& in, const std::string& name) {
    return Parse(in, name);
  });
}

Status SiteConfig::Parse(std::istream& in, const std::string& name) {
  return ReadConfLines(in, name,
                       [this](const std::string& key, const std::string& value,
                              const std::string& where) {
                         // Keys and values are compared exactly, so an unknown key and an unknown
                         // value get the same error. A later line overwrites an earlier one, and a
                         // state set before a bad line stays set when the error is returned.
                         if (key == "state" && value == "local") {
                           state = State::kLocal;
                         } else if (key == "state" && value == "central") {
                           state = State::kCentral;
                         } else {
                           return Status::Error(where + "expected state = local|central");
                         }
                         return Status::Ok();
                       });
}

Status SiteConfig::CentralConnect(const std::filesystem::path& site_dir, const std::string& what,
                                  const std::string& not_postgres, std::u16string* connect) {
  ServerFile server;
  std::u16string text;
  if (server.ReadServerFile(FromUtf8((site_dir / "quaycfg.app").string()), text) != 0) {
    return Status::Error(what + " the central database, but the server file cannot be read: " +
                         ToUtf8(text));
  }
  // `connect` is assigned only after every check has passed, so on an error the caller's string is
  // unchanged.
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
