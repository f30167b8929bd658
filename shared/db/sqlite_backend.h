// SqliteBackend: the embedded default engine (libsqlite3), "Provider=SQLite;Data Source=FILE;".
//
// Owns one sqlite3 handle and a small cache of prepared statements for the statements it
// generates (inserts and updates repeat per row). Dates are stored as ISO text
// "YYYY-MM-DD HH:MM:SS", with the milliseconds when they are not 0, and read back from it (a
// date alone too). Texts are stored as UTF-8; a lone surrogate becomes U+FFFD. The file must exist: a
// mistyped path fails instead of creating an empty database. One thread at a time.
#pragma once

#include <memory>
#include <string>

#include "shared/db/backend.h"

namespace quay {

std::unique_ptr<Backend> OpenSqliteBackend(const std::u16string& path);

// How long a statement waits for another connection's lock before it fails: the setting
// QUAY_SQLITE_BUSY_SECONDS (whole seconds), 600 when unset or unreadable.
int SqliteBusyTimeoutMs();

}  // namespace quay
