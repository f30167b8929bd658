#include "shared/db/sqlite_backend.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "shared/db/db_error.h"
#include "shared/db/decimal_text.h"
#include "shared/db/ole_date.h"
#include "shared/db/sqlite_dialect.h"
#include "shared/db/timestamp.h"
#include "shared/text.h"

namespace quay {
namespace {

struct StmtDeleter {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

struct DbDeleter {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using DbPtr = std::unique_ptr<sqlite3, DbDeleter>;

[[noreturn]] void Fail(sqlite3* db) {
  throw DbError(DbError::kFail, FromUtf8(db ? sqlite3_errmsg(db) : "out of memory"));
}

// The tag a column's values carry, from its declared type (SQLite's affinity words plus
// the date words, which SQLite itself does not know). `exact`: booleans, dates and
// decimals as the exact kinds.
Value::Type TagFromDeclared(const char* declared, bool exact) {
  if (!declared) return Value::Type::Null;
  std::string d(declared);
  for (char& c : d) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto has = [&](const char* w) { return d.find(w) != std::string::npos; };
  if (exact) {
    if (has("BOOL")) return Value::Type::Bool;
    if (has("DATE") || has("TIME")) return Value::Type::Timestamp;
    if (has("DEC") || has("NUMERIC")) return Value::Type::Decimal;
  }
  if (has("DATE") || has("TIME")) return Value::Type::Date;
  if (has("INT")) return Value::Type::Int;
  if (has("CHAR") || has("CLOB") || has("TEXT")) return Value::Type::Text;
  if (has("BLOB")) return Value::Type::Bytes;
  if (has("REAL") || has("FLOA") || has("DOUB")) return Value::Type::Double;
  return Value::Type::Null;  // NUMERIC and friends: whatever is stored
}

std::u16string Text16(sqlite3_stmt* s, int i) {
  const void* p = sqlite3_column_text16(s, i);
  const int n = sqlite3_column_bytes16(s, i);
  std::u16string out(static_cast<size_t>(n) / 2, u'\0');
  if (n > 0) std::memcpy(out.data(), p, out.size() * 2);
  return out;
}

// `exact`: an integer beyond 32 bits stays a 64-bit integer instead of a double.
Value NumberValue(sqlite3_stmt* s, int i, bool exact) {
  if (sqlite3_column_type(s, i) == SQLITE_INTEGER) {
    const sqlite3_int64 v = sqlite3_column_int64(s, i);
    if (v >= INT32_MIN && v <= INT32_MAX) return Value::Int(static_cast<int32_t>(v));
    if (exact) return Value::Int64(v);
    return Value::Double(static_cast<double>(v));
  }
  return Value::Double(sqlite3_column_double(s, i));
}

// The exact kind `tag` of a stored value where the storage holds one; otherwise nothing.
std::optional<Value> ExactColumn(sqlite3_stmt* s, int i, Value::Type tag) {
  const int storage = sqlite3_column_type(s, i);
  if (storage == SQLITE_TEXT) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
    const std::string_view text(p, static_cast<size_t>(sqlite3_column_bytes(s, i)));
    if (tag == Value::Type::Timestamp) {
      if (auto micros = ParseTimestamp(text)) return Value::Timestamp(*micros);
    } else if (tag == Value::Type::Decimal && IsDecimalText(text)) {
      return Value::Decimal(std::string(text));
    }
    return std::nullopt;
  }
  if (storage == SQLITE_INTEGER) {
    const sqlite3_int64 v = sqlite3_column_int64(s, i);
    if (tag == Value::Type::Bool && (v == 0 || v == 1)) return Value::Bool(v == 1);
    if (tag == Value::Type::Decimal) return Value::Decimal(std::to_string(v));
  }
  if (storage == SQLITE_FLOAT && tag == Value::Type::Decimal) {
    if (auto plain = DecimalFromDouble(sqlite3_column_double(s, i))) return Value::Decimal(*plain);
  }
  return std::nullopt;
}

// Converts the stored value to the column's tag where the storage allows it; otherwise
// delivers what is stored.
Value ReadColumn(sqlite3_stmt* s, int i, Value::Type tag, bool exact) {
  const int storage = sqlite3_column_type(s, i);
  if (exact && storage != SQLITE_NULL && storage != SQLITE_BLOB) {
    if (auto v = ExactColumn(s, i, tag)) return *v;
  }
  switch (storage) {
    case SQLITE_NULL:
      return Value();
    case SQLITE_BLOB: {
      const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(s, i));
      const int n = sqlite3_column_bytes(s, i);
      return Value::Blob(Value::Bytes(p, p + n));
    }
    case SQLITE_TEXT:
      if (tag == Value::Type::Date) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
        const int n = sqlite3_column_bytes(s, i);
        if (auto d = ParseIsoDate(std::string_view(p, static_cast<size_t>(n)))) {
          return Value::Date(*d);
        }
      }
      return Value::Text(Text16(s, i));
    default:  // INTEGER, FLOAT
      if (tag == Value::Type::Text) return Value::Text(Text16(s, i));
      if (tag == Value::Type::Double) return Value::Double(sqlite3_column_double(s, i));
      return NumberValue(s, i, exact);
  }
}

// Texts larger than this are bound without SQLite's own copy when the caller keeps the
// converted text alive until the statement is reset (`keep`).
constexpr size_t kBoundInPlace = 64 * 1024;

void Bind(sqlite3* db, sqlite3_stmt* s, int index, const Value& v,
          std::vector<std::string>* keep = nullptr) {
  int rc = SQLITE_OK;
  switch (v.type()) {
    case Value::Type::Null: rc = sqlite3_bind_null(s, index); break;
    case Value::Type::Int: rc = sqlite3_bind_int(s, index, v.AsInt()); break;
    case Value::Type::Double: rc = sqlite3_bind_double(s, index, v.AsDouble()); break;
    case Value::Type::Date: {
      const std::string iso = FormatStoredDate(v.AsDouble());
      rc = sqlite3_bind_text(s, index, iso.data(), static_cast<int>(iso.size()),
                             SQLITE_TRANSIENT);
      break;
    }
    case Value::Type::Text: {
      // Converted here rather than by SQLite, which would store a lone surrogate as invalid
      // UTF-8 that no later read or match gets back; PostgreSQL's path gives U+FFFD too.
      std::string utf8 = ToUtf8(v.AsText());
      if (keep && utf8.size() > kBoundInPlace) {
        keep->push_back(std::move(utf8));
        rc = sqlite3_bind_text(s, index, keep->back().data(), static_cast<int>(keep->back().size()),
                               SQLITE_STATIC);
      } else {
        rc = sqlite3_bind_text(s, index, utf8.data(), static_cast<int>(utf8.size()),
                               SQLITE_TRANSIENT);
      }
      break;
    }
    case Value::Type::Int64: rc = sqlite3_bind_int64(s, index, v.AsInt64()); break;
    case Value::Type::Decimal:
      rc = sqlite3_bind_text(s, index, v.AsDecimal().data(),
                             static_cast<int>(v.AsDecimal().size()), SQLITE_TRANSIENT);
      break;
    case Value::Type::Bool: rc = sqlite3_bind_int(s, index, v.AsBool() ? 1 : 0); break;
    case Value::Type::Timestamp: {
      const std::string iso = FormatTimestamp(v.AsInt64());
      rc = sqlite3_bind_text(s, index, iso.data(), static_cast<int>(iso.size()),
                             SQLITE_TRANSIENT);
      break;
    }
    case Value::Type::Bytes:
      // An empty blob stays an empty blob, not NULL.
      rc = v.AsBytes().empty()
               ? sqlite3_bind_zeroblob(s, index, 0)
               : sqlite3_bind_blob(s, index, v.AsBytes().data(),
                                   static_cast<int>(v.AsBytes().size()), SQLITE_TRANSIENT);
      break;
  }
  if (rc != SQLITE_OK) Fail(db);
}

class SqliteCursor : public StreamingCursor {
 public:
  SqliteCursor(sqlite3* db, StmtPtr stmt, std::vector<ColumnInfo> columns, bool exact)
      : db_(db), stmt_(std::move(stmt)), columns_(std::move(columns)), exact_(exact) {}

  const std::vector<ColumnInfo>& columns() const override { return columns_; }

 protected:
  bool Read(std::vector<Value>& row) override {
    if (done_) return false;
    const int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_DONE) {
      done_ = true;
      return false;
    }
    if (rc != SQLITE_ROW) Fail(db_);
    row.resize(columns_.size());
    for (size_t i = 0; i < columns_.size(); ++i) {
      row[i] = ReadColumn(stmt_.get(), static_cast<int>(i), columns_[i].type, exact_);
    }
    return true;
  }

 private:
  sqlite3* db_;
  StmtPtr stmt_;
  std::vector<ColumnInfo> columns_;
  bool exact_;
  bool done_ = false;
};

class SqliteBackend : public Backend {
 public:
  explicit SqliteBackend(DbPtr db) : db_(std::move(db)) {}
  ~SqliteBackend() override {
    cache_.clear();  // statements before the handle
  }

  bool TransactionOpen() const noexcept override {
    return sqlite3_get_autocommit(db_.get()) == 0;
  }

  std::unique_ptr<Cursor> Query(const std::string& sql, bool describe) override {
    StmtPtr stmt = Prepare(sql);
    const int n = sqlite3_column_count(stmt.get());
    std::vector<ColumnInfo> columns(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      ColumnInfo& c = columns[static_cast<size_t>(i)];
      c.name = FromUtf8(sqlite3_column_name(stmt.get(), i));
      c.type = TagFromDeclared(sqlite3_column_decltype(stmt.get(), i), exact_);
      if (describe) Describe(stmt.get(), i, c);
    }
    return std::make_unique<SqliteCursor>(db_.get(), std::move(stmt), std::move(columns),
                                          exact_);
  }

  std::unique_ptr<Cursor> Select(const std::string& sql,
                                 const std::vector<Value>& params) override {
    StmtPtr stmt = Prepare(sql);
    for (size_t i = 0; i < params.size(); ++i) {
      Bind(db_.get(), stmt.get(), static_cast<int>(i + 1), params[i]);
    }
    const int n = sqlite3_column_count(stmt.get());
    std::vector<ColumnInfo> columns(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      columns[static_cast<size_t>(i)].name = FromUtf8(sqlite3_column_name(stmt.get(), i));
      columns[static_cast<size_t>(i)].type =
          TagFromDeclared(sqlite3_column_decltype(stmt.get(), i), exact_);
    }
    return std::make_unique<SqliteCursor>(db_.get(), std::move(stmt), std::move(columns),
                                          exact_);
  }

  ExecResult Execute(const std::string& sql, const std::vector<Value>& params,
                     const std::vector<ColumnInfo>* returning) override {
    sqlite3_stmt* s = Cached(sql);
    // Every run leaves its statement reset and unbound (Unbind), so it starts clean here.
    // Texts bound in place live until the statement has let go of them.
    std::vector<std::string> bound;
    struct Unbind {
      sqlite3_stmt* s;
      ~Unbind() {
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
      }
    } unbind{s};
    for (size_t i = 0; i < params.size(); ++i) {
      Bind(db_.get(), s, static_cast<int>(i + 1), params[i], &bound);
    }
    ExecResult result;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      if (returning && result.returned.empty()) {
        result.returned.resize(returning->size());
        for (size_t i = 0; i < returning->size(); ++i) {
          result.returned[i] = ReadColumn(s, static_cast<int>(i), (*returning)[i].type, exact_);
        }
      }
    }
    if (rc != SQLITE_DONE) {
      // The message is read here, before Unbind's reset may replace it.
      throw DbError(DbError::kFail, FromUtf8(sqlite3_errmsg(db_.get())));
    }
    result.affected = sqlite3_changes(db_.get());
    return result;
  }

  // IMMEDIATE takes the write lock at once (waiting through the busy timeout), so two
  // transactions that read and then write cannot deadlock on the lock upgrade.
  void Begin() override { Run("BEGIN IMMEDIATE"); }
  void Commit() override { Run("COMMIT"); }
  void Rollback() override {
    // A failed statement may already have ended the transaction; rolling back then is no error.
    if (!sqlite3_get_autocommit(db_.get())) Run("ROLLBACK");
  }

  const Dialect& dialect() const override { return SqliteDialect::Instance(); }

 private:
  StmtPtr Prepare(const std::string& sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_.get(), sql.c_str(), static_cast<int>(sql.size()), &raw,
                           nullptr) != SQLITE_OK) {
      Fail(db_.get());
    }
    if (!raw) throw DbError(DbError::kFail, u"the statement is empty");
    return StmtPtr(raw);
  }

  sqlite3_stmt* Cached(const std::string& sql) {
    auto it = cache_.find(sql);
    if (it != cache_.end()) return it->second.get();
    if (cache_.size() >= 64) cache_.clear();
    return cache_.emplace(sql, Prepare(sql)).first->second.get();
  }

  void Run(const char* sql) {
    char* msg = nullptr;
    if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, &msg) != SQLITE_OK) {
      std::u16string text = FromUtf8(msg ? msg : sqlite3_errmsg(db_.get()));
      sqlite3_free(msg);
      throw DbError(DbError::kFail, text);
    }
  }

  // Base table, column and key flags of result column i, from SQLite's column metadata.
  void Describe(sqlite3_stmt* s, int i, ColumnInfo& c) {
    const char* dbName = sqlite3_column_database_name(s, i);
    const char* table = sqlite3_column_table_name(s, i);
    const char* origin = sqlite3_column_origin_name(s, i);
    if (!dbName || !table || !origin) return;
    int notNull = 0, pk = 0, autoinc = 0;
    const char* type = nullptr;
    const char* coll = nullptr;
    if (sqlite3_table_column_metadata(db_.get(), dbName, table, origin, &type, &coll, &notNull,
                                      &pk, &autoinc) != SQLITE_OK) {
      return;
    }
    c.baseTable = QuoteIdentifier(FromUtf8(dbName)) + "." + QuoteIdentifier(FromUtf8(table));
    c.baseColumn = FromUtf8(origin);
    c.primaryKey = pk != 0;
    c.tableKeyColumns = KeyColumnCount(dbName, table);
    if (coll) c.collation = coll;
  }

  int32_t KeyColumnCount(const char* dbName, const char* table) {
    const std::string key = std::string(dbName) + '\0' + table;
    auto it = key_counts_.find(key);
    if (it != key_counts_.end()) return it->second;
    StmtPtr s = Prepare("SELECT count(*) FROM pragma_table_info(?1, ?2) WHERE pk > 0");
    sqlite3_bind_text(s.get(), 1, table, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s.get(), 2, dbName, -1, SQLITE_TRANSIENT);
    int32_t n = 0;
    if (sqlite3_step(s.get()) == SQLITE_ROW) n = sqlite3_column_int(s.get(), 0);
    key_counts_[key] = n;
    return n;
  }

  DbPtr db_;
  std::unordered_map<std::string, StmtPtr> cache_;
  std::unordered_map<std::string, int32_t> key_counts_;
};

}  // namespace

int SqliteBusyTimeoutMs() {
  constexpr long kDefaultSeconds = 600;
  long seconds = kDefaultSeconds;
  if (const char* text = std::getenv("QUAY_SQLITE_BUSY_SECONDS"); text && *text) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end && *end == '\0' && v >= 0) seconds = v;
  }
  return static_cast<int>(std::min<long>(seconds, INT32_MAX / 1000) * 1000);
}

std::unique_ptr<Backend> OpenSqliteBackend(const std::u16string& path) {
  // SQLite counts every allocation of the process under one global lock by default, for
  // statistics nothing here reads: an import of a million rows paid for it in every row.
  // Only possible before SQLite starts; when another part of the process started it first,
  // the counting stays on.
  static std::once_flag configured;
  std::call_once(configured, [] { (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
  sqlite3* raw = nullptr;
  const std::string file = ToUtf8(path);
  // One thread at a time uses a backend, so SQLite's own lock per call (taken and released
  // for every column of every row read) buys nothing.
  const int rc =
      sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  DbPtr db(raw);
  if (rc != SQLITE_OK) {
    throw DbError(DbError::kFail,
                  FromUtf8(std::string(raw ? sqlite3_errmsg(raw) : "out of memory") + ": " + file));
  }
  // Concurrent imports wait for each other's transactions instead of failing: one import may
  // hold the write lock for minutes.
  sqlite3_busy_timeout(db.get(), SqliteBusyTimeoutMs());
  sqlite3_extended_result_codes(db.get(), 1);
  return std::make_unique<SqliteBackend>(std::move(db));
}

}  // namespace quay
