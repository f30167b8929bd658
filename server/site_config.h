// SiteConfig: how the hosts of one central site share its state, from the optional file
// "site.conf" in the site folder, one `key = value` a line, `#` starting a comment:
//   state = local     one host keeps the open transfers, uploads and login counts in its own
//                     memory and folder (the default: a file without the key, or no file)
//   state = central   every host keeps them in the central PostgreSQL database (the server
//                     file's application "connect"), so that any host behind a load balancer
//                     can serve any call of any transfer; the history goes there too
// The component and harborsite both read it from the site folder, so they always agree.
// Plain data; thread-compatible.
#pragma once

#include <filesystem>
#include <istream>
#include <string>

#include "shared/status.h"

namespace quay {

struct SiteConfig {
  enum class State { kLocal, kCentral };

  static constexpr char kFileName[] = "site.conf";

  State state = State::kLocal;

  // Reads `site_dir`/site.conf; a missing file leaves the defaults. An error on a bad line.
  Status Load(const std::filesystem::path& site_dir);
  // Reads the lines of `in`; `name` leads each error text ("site.conf:3: ...").
  Status Parse(std::istream& in, const std::string& name);

  // The central database that every host shares: the server file's application "connect" in
  // `site_dir`. `what` says who needs it, for the error texts; `not_postgres` is the error
  // when the database is not PostgreSQL.
  static Status CentralConnect(const std::filesystem::path& site_dir, const std::string& what,
                               const std::string& not_postgres, std::u16string* connect);
  // CentralConnect for state = central.
  static Status StateConnect(const std::filesystem::path& site_dir, std::u16string* connect) {
    return CentralConnect(site_dir, "the site's state is kept in",
                          "state = central needs a PostgreSQL central database; keep the state "
                          "in one host (state = local) instead",
                          connect);
  }
};

}  // namespace quay
