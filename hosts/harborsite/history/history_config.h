// HistoryConfig: where the site keeps its transfer history and when a node counts as late.
//
// Read from the optional file "history.conf" in the site folder, one `key = value` a line,
// `#` starting a comment:
//   store = sqlite       the file history.db in the site folder, created on first use (default)
//   store = central      the central PostgreSQL database (the server file's application
//                        "connect"), so that several hosts of one site share one history
//   late_after_hours = 24   a node without a successful transfer for longer is marked late
// harborsite and `quayctl history` both read it, so they always meet in the same store.
// Plain data; thread-compatible.
#pragma once

#include <filesystem>
#include <istream>
#include <string>

#include "shared/status.h"

namespace quay {

struct HistoryConfig {
  enum class Store { Sqlite, Central };

  Store store = Store::Sqlite;
  double late_after_hours = 24;

  // Reads `site_dir`/history.conf; a missing file leaves the defaults. An error on a bad
  // line.
  Status Load(const std::filesystem::path& site_dir);
  // Reads the lines of `in`; `name` leads each error text.
  Status Parse(std::istream& in, const std::string& name);

  // The connection string of the store. For the SQLite store the file is created (mode 0600)
  // when missing. An error when the store cannot be reached.
  Status ConnectString(const std::filesystem::path& site_dir, std::u16string* connect) const;
};

}  // namespace quay
