#include "server/import_ledger.h"

#include <openssl/evp.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <memory>

#include "shared/db/connection.h"
#include "shared/db/db_error.h"
#include "shared/db/dialect.h"
#include "shared/text.h"

namespace quay {
namespace {

// Session-wide key under which PostgreSQL creators of the ledger table take turns, and the
// first half of the per-node keys: "QUAY".
constexpr int32_t kLockClass = 0x51554159;

// FNV-1a of the node's name: the second half of its lock key. Two nodes that share a key only
// wait for each other.
int32_t NodeKey(const std::u16string& node) {
  uint32_t h = 2166136261u;
  for (const char c : ToUtf8(node)) {
    h ^= static_cast<uint8_t>(c);
    h *= 16777619u;
  }
  return static_cast<int32_t>(h);
}

std::u16string UtcNow() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return FromUtf8(text);
}

ColumnInfo Column(const char16_t* name, Value::Type type) {
  ColumnInfo column;
  column.name = name;
  column.type = type;
  return column;
}

struct DigestDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

std::optional<std::string> Sha256OfFile(std::FILE* file) {
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    errno = ENOMEM;
    return std::nullopt;
  }
  std::rewind(file);
  char buffer[1 << 16];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    EVP_DigestUpdate(context.get(), buffer, got);
  }
  const bool failed = std::ferror(file) != 0;
  const int saved = errno;
  std::rewind(file);
  if (failed) {
    errno = saved;
    return std::nullopt;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(context.get(), digest, &size);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

ImportLedger::ImportLedger(Connection& connection)
    : connection_(connection), engine_(connection.dialect().engine()) {}

bool ImportLedger::Exists() {
  static const std::vector<ColumnInfo> kOne{Column(u"found", Value::Type::Int)};
  if (engine_ == DbEngine::Odbc) {
    // Catalogs differ by server: asking the table for nothing works on every one. It runs
    // outside the import's transaction, so a refusal aborts nothing.
    try {
      connection_.Execute("SELECT 1 FROM " + QuoteIdentifier(kTable) + " WHERE 1=0", {}, nullptr);
      return true;
    } catch (const DbError&) {
      return false;
    }
  }
  const std::string sql =
      engine_ == DbEngine::Postgres
          ? "SELECT count(*)::int4 FROM pg_catalog.pg_tables WHERE tablename = " +
                connection_.Placeholder(1) + " AND schemaname = ANY (current_schemas(false))"
          : "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = " +
                connection_.Placeholder(1);
  const ExecResult r = connection_.Execute(sql, {Value::Text(kTable)}, &kOne);
  return !r.returned.empty() && r.returned[0].type() == Value::Type::Int &&
         r.returned[0].AsInt() > 0;
}

void ImportLedger::BeforeTransaction() {
  if (engine_ != DbEngine::Sqlite) Prepare();
}

void ImportLedger::BeginImport(const std::u16string& node) {
  if (engine_ == DbEngine::Sqlite) Prepare();
  LockNode(node);
}

void ImportLedger::Prepare() {
  // Checked first: creating needs a right that an import account may lack once the table is
  // there.
  if (Exists()) return;
  Connection& db = connection_;
  // On PostgreSQL the table is made in a transaction of its own, under a lock that ends with
  // it: imports starting at once do not trip over each other, and no lock outlives the work
  // in a session that is kept for the next import.
  const bool postgres = engine_ == DbEngine::Postgres;
  if (postgres) {
    db.BeginTrans();
    db.Execute("SELECT pg_advisory_xact_lock(" + std::to_string(kLockClass) + ")", {}, nullptr);
  }
  try {
    const std::string table = QuoteIdentifier(kTable);
    // Behind ODBC the server may index no unbounded text (MariaDB): the columns are bounded.
    const std::string text = engine_ == DbEngine::Odbc ? "VARCHAR(255)" : "TEXT";
    db.Execute("CREATE TABLE IF NOT EXISTS " + table + " (node " + text + " NOT NULL, sha256 " +
                   text + " NOT NULL, imported_at " + text + " NOT NULL, account " + text +
                   " NOT NULL)",
               {}, nullptr);
    db.Execute("CREATE INDEX IF NOT EXISTS " + QuoteIdentifier(u"quay_import_ledger_file") +
                   " ON " + table + " (node, sha256)",
               {}, nullptr);
  } catch (const DbError&) {
    if (postgres) db.RollbackTrans();
    throw;
  }
  if (postgres) db.CommitTrans();
}

void ImportLedger::LockNode(const std::u16string& node) {
  if (engine_ != DbEngine::Postgres) return;
  Connection& db = connection_;
  db.Execute("SELECT pg_advisory_xact_lock(" + db.Placeholder(1) + ", " + db.Placeholder(2) + ")",
             {Value::Int(kLockClass), Value::Int(NodeKey(node))}, nullptr);
}

std::optional<ImportLedger::Entry> ImportLedger::Find(const std::u16string& node,
                                                      const std::string& sha256) {
  static const std::vector<ColumnInfo> kColumns{Column(u"imported_at", Value::Type::Text),
                                                Column(u"account", Value::Type::Text)};
  Connection& db = connection_;
  const ExecResult r = db.Execute(
      db.dialect().FirstRowOnly("SELECT imported_at, account FROM " + QuoteIdentifier(kTable) +
                                " WHERE node = " + db.Placeholder(1) + " AND sha256 = " +
                                db.Placeholder(2) + " ORDER BY imported_at DESC"),
      {Value::Text(node), Value::Text(FromUtf8(sha256))}, &kColumns);
  if (r.returned.size() != 2) return std::nullopt;
  return Entry{LenientText(r.returned[0]), LenientText(r.returned[1])};
}

void ImportLedger::Record(const std::u16string& node, const std::string& sha256,
                          const std::u16string& account) {
  Connection& db = connection_;
  db.Execute("INSERT INTO " + QuoteIdentifier(kTable) +
                 " (node, sha256, imported_at, account) VALUES (" + db.Placeholder(1) + ", " +
                 db.Placeholder(2) + ", " + db.Placeholder(3) + ", " + db.Placeholder(4) + ")",
             {Value::Text(node), Value::Text(FromUtf8(sha256)), Value::Text(UtcNow()),
              Value::Text(account)},
             nullptr);
}

std::u16string AlreadyImportedNotice(const ImportLedger::Entry& entry) {
  return u"notice:this data file was imported before (" + entry.importedAt + u" UTC by " +
         (entry.account.empty() ? std::u16string(u"no account") : entry.account) +
         u"); nothing was stored again\n";
}

}  // namespace quay
