#include "client/row_state.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <unordered_set>
#include <vector>

#include "client/row_digest.h"
#include "shared/text.h"

namespace quay {
namespace {

// The layout's version: a file of another version is no state this program can read.
constexpr int kLayoutVersion = 1;

constexpr const char* kLayout =
    "CREATE TABLE IF NOT EXISTS quay_tables(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);"
    "CREATE TABLE IF NOT EXISTS quay_stored(tbl INTEGER NOT NULL, key BLOB NOT NULL,"
    " digest INTEGER NOT NULL, PRIMARY KEY(tbl, key)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS quay_pending(tbl INTEGER NOT NULL, key BLOB NOT NULL,"
    " digest INTEGER, PRIMARY KEY(tbl, key)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS quay_pending_file(id INTEGER PRIMARY KEY CHECK(id = 1),"
    " path TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS quay_pending_reset(tbl INTEGER PRIMARY KEY);"
    "CREATE TABLE IF NOT EXISTS quay_resync(id INTEGER PRIMARY KEY CHECK(id = 1),"
    " tables TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS quay_pending_resync(id INTEGER PRIMARY KEY CHECK(id = 1),"
    " tables TEXT NOT NULL);";

// The stored digests of a table of up to this many keys are read into memory before its rows
// are looked up (about 16 bytes a slot, at most 32 MB): one sequential read and a probe per
// row instead of a B-tree search per row. A larger table is looked up in the file.
constexpr size_t kMemoSlots = size_t{1} << 21;
constexpr size_t kMemoMaxKeys = kMemoSlots * 7 / 10;

constexpr const char* kDropPending =
    "DELETE FROM quay_pending; DELETE FROM quay_pending_file; DELETE FROM quay_pending_reset;"
    "DELETE FROM quay_pending_resync;";

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

bool Exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

// A table's stored digests by a 64-bit hash of the key (open addressing, linear probing).
// Two keys of one hash are both looked up in the file, so a lookup is never wrong.
class DigestMemo {
 public:
  void Clear() {
    table_ = -1;
    slots_.clear();
    slots_.shrink_to_fit();
    shared_.clear();
  }
  bool Holds(int64_t table) const { return table_ == table; }
  void Start(int64_t table, size_t keys) {
    Clear();
    size_t capacity = 1024;
    while (capacity * 7 / 10 < keys) capacity *= 2;
    slots_.assign(capacity, Slot{});
    table_ = table;
  }
  void Add(std::string_view key, int64_t digest) {
    const uint64_t hash = Hash(key);
    Slot& slot = Find(hash);
    if (slot.hash == hash) {
      shared_.insert(hash);
      return;
    }
    slot = Slot{hash, digest};
  }
  // Whether the key's stored digest is `digest`; nothing when the file must be asked.
  std::optional<bool> Same(std::string_view key, int64_t digest) const {
    const uint64_t hash = Hash(key);
    const Slot& slot = Find(hash);
    if (slot.hash != hash) return false;  // not stored
    if (!shared_.empty() && shared_.count(hash) != 0) return std::nullopt;
    return slot.digest == digest;
  }

 private:
  struct Slot {
    uint64_t hash = 0;  // 0: empty
    int64_t digest = 0;
  };
  static uint64_t Hash(std::string_view key) {
    const auto hash = static_cast<uint64_t>(Digest64(key));
    return hash == 0 ? 1 : hash;
  }
  const Slot& Find(uint64_t hash) const {
    const size_t mask = slots_.size() - 1;
    size_t at = static_cast<size_t>(hash) & mask;
    while (slots_[at].hash != 0 && slots_[at].hash != hash) at = (at + 1) & mask;
    return slots_[at];
  }
  Slot& Find(uint64_t hash) {
    return const_cast<Slot&>(static_cast<const DigestMemo&>(*this).Find(hash));
  }

  int64_t table_ = -1;
  std::vector<Slot> slots_;
  std::unordered_set<uint64_t> shared_;  // hashes of more than one key
};

struct RowState::Handle {
  std::string path;
  Db db;
  Statement lookup, remember, seen;
  bool in_transaction = false;
  DigestMemo memo;
  size_t memo_max_keys = kMemoMaxKeys;
  int64_t too_large = -1;  // the table last found too large for the memo

  // Reads `table`'s stored digests into the memo when they are few enough.
  void LoadMemo(int64_t table) {
    if (memo.Holds(table) || too_large == table) return;
    memo.Clear();
    Statement count = Prepare("SELECT count(*) FROM quay_stored WHERE tbl = ?1");
    sqlite3_bind_int64(count.get(), 1, table);
    Step(count.get());
    const auto keys = static_cast<size_t>(sqlite3_column_int64(count.get(), 0));
    if (keys > memo_max_keys) {
      too_large = table;
      return;
    }
    memo.Start(table, keys);
    Statement all = Prepare("SELECT key, digest FROM quay_stored WHERE tbl = ?1");
    sqlite3_bind_int64(all.get(), 1, table);
    while (Step(all.get())) {
      const void* bytes = sqlite3_column_blob(all.get(), 0);
      const int size = sqlite3_column_bytes(all.get(), 0);
      memo.Add(std::string_view(static_cast<const char*>(bytes), static_cast<size_t>(size)),
                sqlite3_column_int64(all.get(), 1));
    }
  }
  void Forget() {
    memo.Clear();
    too_large = -1;
  }

  [[noreturn]] void Fail(const std::string& what) const {
    throw RowStateError("the node's row state " + path + ": " + what + ": " +
                        (db ? sqlite3_errmsg(db.get()) : "cannot open"));
  }
  void Exec(const char* sql) {
    if (sqlite3_exec(db.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(sql);
  }
  Statement Prepare(const char* sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v3(db.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr) !=
        SQLITE_OK) {
      Fail(std::string("cannot prepare ") + sql);
    }
    return Statement(raw);
  }
  // Steps a statement that answers no row or one; true for a row.
  bool Step(sqlite3_stmt* statement) {
    const int rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    Fail("cannot read or write");
  }
};

RowState::RowState(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}

RowState::~RowState() {
  if (handle_ && handle_->in_transaction) {
    sqlite3_exec(handle_->db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

std::unique_ptr<RowState> RowState::Open(const std::string& path, std::string* notice) {
  notice->clear();
  auto handle = std::make_unique<Handle>();
  handle->path = path;
  const bool existed = Exists(path);
  // The working folder is made by the first download; the state may come first.
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  const auto open = [&]() -> bool {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                       SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    handle->db.reset(raw);
    if (rc != SQLITE_OK) return false;
    sqlite3_busy_timeout(raw, 30000);
    // A file that is no SQLite database, or a damaged one, fails here rather than later.
    // One object, one thread (no mutex); a cache of 8 MB keeps the lookups of a sync that
    // sends little off the disk without growing with the state.
    if (sqlite3_exec(raw,
                     "PRAGMA synchronous=FULL; PRAGMA journal_mode=DELETE;"
                     " PRAGMA cache_size=-8192;",
                     nullptr, nullptr, nullptr) != SQLITE_OK) {
      return false;
    }
    sqlite3_stmt* raw_version = nullptr;
    if (sqlite3_prepare_v2(raw, "PRAGMA user_version", -1, &raw_version, nullptr) != SQLITE_OK) {
      return false;
    }
    Statement version(raw_version);
    if (sqlite3_step(raw_version) != SQLITE_ROW) return false;
    const int found = sqlite3_column_int(raw_version, 0);
    version.reset();
    if (found != 0 && found != kLayoutVersion) return false;
    // The pending digests of a large file are as many as the stored ones: the pages they
    // leave once stored go back to the file system instead of doubling the file. Set before
    // the first table, as SQLite requires.
    if (found == 0 &&
        sqlite3_exec(raw, "PRAGMA auto_vacuum=FULL", nullptr, nullptr, nullptr) != SQLITE_OK) {
      return false;
    }
    if (sqlite3_exec(raw, kLayout, nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    if (found == 0) {
      return sqlite3_exec(raw, "PRAGMA user_version=1", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    return true;
  };
  if (!open()) {
    if (!existed) handle->Fail("cannot create");
    const std::string reason = handle->db ? sqlite3_errmsg(handle->db.get()) : "cannot open";
    handle->db.reset();
    const std::string aside = path + ".damaged";
    if (std::rename(path.c_str(), aside.c_str()) != 0) {
      throw RowStateError("the node's row state " + path + " cannot be read (" + reason +
                          ") nor moved aside");
    }
    std::remove((path + "-journal").c_str());
    if (!open()) handle->Fail("cannot create");
    *notice = "the row state " + path + " was damaged (" + reason + "; kept as " + aside +
              "): every row is sent again";
  } else if (!existed) {
    *notice = "no row state yet (" + path + "): every row is sent";
  }
  handle->lookup = handle->Prepare("SELECT digest FROM quay_stored WHERE tbl = ?1 AND key = ?2");
  handle->remember = handle->Prepare(
      "INSERT OR REPLACE INTO quay_pending(tbl, key, digest) VALUES(?1, ?2, ?3)");
  return std::unique_ptr<RowState>(new RowState(std::move(handle)));
}

std::optional<std::string> RowState::PendingFile() {
  Statement query = handle_->Prepare("SELECT path FROM quay_pending_file WHERE id = 1");
  if (!handle_->Step(query.get())) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(sqlite3_column_text(query.get(), 0)));
}

void RowState::DropPending() {
  handle_->Exec("BEGIN IMMEDIATE");
  handle_->Exec(kDropPending);
  handle_->Exec("COMMIT");
}

void RowState::Begin() {
  handle_->Forget();  // another process may have moved the state on since
  handle_->Exec("BEGIN IMMEDIATE");
  handle_->in_transaction = true;
  handle_->Exec(kDropPending);
}

int64_t RowState::Table(int64_t position, std::u16string_view sourceName) {
  const std::string name = std::to_string(position) + ":" + ToUtf8(std::u16string(sourceName));
  Statement insert = handle_->Prepare("INSERT OR IGNORE INTO quay_tables(name) VALUES(?1)");
  sqlite3_bind_text(insert.get(), 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  handle_->Step(insert.get());
  Statement query = handle_->Prepare("SELECT id FROM quay_tables WHERE name = ?1");
  sqlite3_bind_text(query.get(), 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  if (!handle_->Step(query.get())) handle_->Fail("a table's number is missing");
  return sqlite3_column_int64(query.get(), 0);
}

bool RowState::Unchanged(int64_t table, std::string_view key, int64_t digest) {
  handle_->LoadMemo(table);
  if (handle_->memo.Holds(table)) {
    if (const std::optional<bool> same = handle_->memo.Same(key, digest)) return *same;
  }
  sqlite3_stmt* lookup = handle_->lookup.get();
  sqlite3_reset(lookup);
  sqlite3_bind_int64(lookup, 1, table);
  sqlite3_bind_blob(lookup, 2, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
  const bool found = handle_->Step(lookup);
  const bool same = found && sqlite3_column_int64(lookup, 0) == digest;
  sqlite3_reset(lookup);
  return same;
}

void RowState::Remember(int64_t table, std::string_view key, int64_t digest) {
  sqlite3_stmt* remember = handle_->remember.get();
  sqlite3_reset(remember);
  sqlite3_bind_int64(remember, 1, table);
  sqlite3_bind_blob(remember, 2, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
  sqlite3_bind_int64(remember, 3, digest);
  handle_->Step(remember);
  sqlite3_reset(remember);
}

void RowState::StartSeen() {
  handle_->Exec("CREATE TEMP TABLE IF NOT EXISTS quay_seen(key BLOB PRIMARY KEY) WITHOUT ROWID;"
                "DELETE FROM temp.quay_seen;");
  if (!handle_->seen) {
    handle_->seen = handle_->Prepare("INSERT OR IGNORE INTO temp.quay_seen(key) VALUES(?1)");
  }
}

void RowState::Seen(std::string_view key) {
  sqlite3_stmt* seen = handle_->seen.get();
  sqlite3_reset(seen);
  sqlite3_bind_blob(seen, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
  handle_->Step(seen);
  sqlite3_reset(seen);
}

void RowState::ForEachUnseen(int64_t table,
                             const std::function<void(std::string_view)>& take) {
  Statement query = handle_->Prepare(
      "SELECT key FROM quay_stored WHERE tbl = ?1 AND key NOT IN (SELECT key FROM temp.quay_seen)"
      " ORDER BY key");
  sqlite3_bind_int64(query.get(), 1, table);
  while (handle_->Step(query.get())) {
    const void* bytes = sqlite3_column_blob(query.get(), 0);
    const int size = sqlite3_column_bytes(query.get(), 0);
    take(std::string_view(static_cast<const char*>(bytes), static_cast<size_t>(size)));
  }
}

void RowState::RememberDeleted(int64_t table, std::string_view key) {
  Statement insert = handle_->Prepare(
      "INSERT OR REPLACE INTO quay_pending(tbl, key, digest) VALUES(?1, ?2, NULL)");
  sqlite3_bind_int64(insert.get(), 1, table);
  sqlite3_bind_blob(insert.get(), 2, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
  handle_->Step(insert.get());
}

void RowState::ResetTable(int64_t table) {
  Statement insert =
      handle_->Prepare("INSERT OR IGNORE INTO quay_pending_reset(tbl) VALUES(?1)");
  sqlite3_bind_int64(insert.get(), 1, table);
  handle_->Step(insert.get());
}

void RowState::AskResync(const std::u16string& tables) {
  std::u16string merged = tables;
  if (const std::optional<std::u16string> asked = AskedResync()) {
    if (*asked == u"*" || tables == u"*") {
      merged = u"*";
    } else if ((u"," + *asked + u",").find(u"," + tables + u",") != std::u16string::npos) {
      merged = *asked;
    } else {
      merged = *asked + u"," + tables;
    }
  }
  const std::string text = ToUtf8(merged);
  Statement insert =
      handle_->Prepare("INSERT OR REPLACE INTO quay_resync(id, tables) VALUES(1, ?1)");
  sqlite3_bind_text(insert.get(), 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  handle_->Step(insert.get());
}

std::optional<std::u16string> RowState::AskedResync() {
  Statement query = handle_->Prepare("SELECT tables FROM quay_resync WHERE id = 1");
  if (!handle_->Step(query.get())) return std::nullopt;
  return FromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(query.get(), 0)));
}

void RowState::Finish(const std::string& dataFile, const std::u16string& resync) {
  if (!resync.empty()) {
    const std::string text = ToUtf8(resync);
    Statement carried =
        handle_->Prepare("INSERT INTO quay_pending_resync(id, tables) VALUES(1, ?1)");
    sqlite3_bind_text(carried.get(), 1, text.data(), static_cast<int>(text.size()),
                      SQLITE_TRANSIENT);
    handle_->Step(carried.get());
  }
  Statement insert = handle_->Prepare("INSERT INTO quay_pending_file(id, path) VALUES(1, ?1)");
  sqlite3_bind_text(insert.get(), 1, dataFile.data(), static_cast<int>(dataFile.size()),
                    SQLITE_TRANSIENT);
  handle_->Step(insert.get());
  handle_->Exec("COMMIT");
  handle_->in_transaction = false;
}

void RowState::Abandon() {
  if (!handle_->in_transaction) return;
  handle_->in_transaction = false;
  handle_->Exec("ROLLBACK");
}

std::optional<std::string> RowState::CommitPending() {
  handle_->Forget();
  handle_->Exec("BEGIN IMMEDIATE");
  handle_->in_transaction = true;
  std::optional<std::string> file = PendingFile();
  // A re-sync the stored file carried is done, unless more was asked meanwhile; a digest of
  // NULL is a key the file deletes at the centre.
  handle_->Exec(
      "DELETE FROM quay_resync WHERE tables = (SELECT tables FROM quay_pending_resync);"
      "DELETE FROM quay_stored WHERE tbl IN (SELECT tbl FROM quay_pending_reset);"
      "DELETE FROM quay_stored WHERE (tbl, key) IN"
      " (SELECT tbl, key FROM quay_pending WHERE digest IS NULL);"
      "INSERT OR REPLACE INTO quay_stored(tbl, key, digest)"
      " SELECT tbl, key, digest FROM quay_pending WHERE digest IS NOT NULL;"
      "DELETE FROM quay_pending; DELETE FROM quay_pending_file; DELETE FROM quay_pending_reset;"
      "DELETE FROM quay_pending_resync;");
  handle_->Exec("COMMIT");
  handle_->in_transaction = false;
  return file;
}

void RowState::LimitMemoForTesting(size_t keys) {
  handle_->memo_max_keys = keys;
  handle_->Forget();
}

int64_t RowState::StoredRows() {
  Statement query = handle_->Prepare("SELECT count(*) FROM quay_stored");
  handle_->Step(query.get());
  return sqlite3_column_int64(query.get(), 0);
}

std::string RowStatePath(const std::string& location) {
  // Every byte but letters, digits, '.' and '-' is written as '_' and two hex digits, so two
  // locations never share a state ("shop a" and "shop_a" are "shop_20a" and "shop_5Fa").
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string name;
  for (const char c : location) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (plain) {
      name += c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      name += '_';
      name += kHex[byte >> 4];
      name += kHex[byte & 15];
    }
  }
  return ToUtf8(std::u16string(u"./ferrylink")) + "/" + name + ".rows";
}

}  // namespace quay
