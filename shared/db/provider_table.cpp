/*
 * Keeps a list of named providers and opens a backend by looking up the factory under the
 * connection string's provider name. Lookups and changes share one mutex and find their entry
 * through IndexOf, whose result holds only while that lock is kept. Open takes a copy of the
 * factory from Find and calls it after the lock is released, so a slow connect does not hold up
 * other users of the table.
 */
#include "shared/db/provider_table.h"

#include "shared/db/backend.h"
#include "shared/db/db_error.h"
#include "shared/db/dialect.h"
#include "shared/db/odbc_backend.h"
#include "shared/db/odbc_dialect.h"
#include "shared/db/postgres_backend.h"
#include "shared/db/postgres_dialect.h"
#include "shared/db/sqlite_backend.h"
#include "shared/db/sqlite_dialect.h"
#include "shared/text.h"

namespace quay {

ProviderTable& ProviderTable::Global() {
  // Built on first use; the language makes concurrent first callers wait until all three providers
  // are registered.
  static ProviderTable* table = [] {
    auto* t = new ProviderTable;  // never destroyed: connections may open during exit
    t->Register(
        u"SQLite", [](const ConnectionString& cs) { return OpenSqliteBackend(cs.dataSource); },
        &SqliteDialect::Instance());
    t->Register(
        u"PostgreSQL", [](const ConnectionString& cs) { return OpenPostgresBackend(cs); },
        &PostgresDialect::Instance());
    // The server behind a driver is known once connected; before, only that it is ODBC.
    t->Register(
        u"ODBC", [](const ConnectionString& cs) { return OpenOdbcBackend(cs); },
        &OdbcDialect::For(OdbcServer::Other));
    return t;
  }();
  return *table;
}

size_t ProviderTable::IndexOf(const std::u16string& name) const {
  size_t i = 0;
  while (i < providers_.size() && !EqualsIgnoreCase(providers_[i].name, name)) ++i;
  return i;
}

BackendFactory ProviderTable::Find(const std::u16string& name) const {
  MutexLock lock(mutex_);
  const size_t i = IndexOf(name);
  // Returned by value, so the factory stays callable even if another thread replaces or removes
  // the provider meanwhile.
  return i < providers_.size() ? providers_[i].open : nullptr;
}

std::optional<DbEngine> ProviderTable::EngineOf(const std::u16string& name) const {
  MutexLock lock(mutex_);
  const size_t i = IndexOf(name);
  if (i == providers_.size() || providers_[i].dialect == nullptr) return std::nullopt;
  return providers_[i].dialect->engine();
}

std::unique_ptr<Backend> ProviderTable::Open(const ConnectionString& connect) const {
  if (BackendFactory open = Find(connect.provider)) return open(connect);
  std::u16string names;
  {
    MutexLock lock(mutex_);
    for (size_t i = 0; i < providers_.size(); ++i) {
      // The last name is joined with "and", the others with commas: three names give "SQLite,
      // PostgreSQL and ODBC", two give "A and B".
      if (i > 0) names += i + 1 == providers_.size() ? u" and " : u", ";
      names += providers_[i].name;
    }
  }
  throw DbError(DbError::kProviderNotFound, u"Provider cannot be found: \"" + connect.provider +
                                                u"\" (the providers are " + names + u")");
}

BackendFactory ProviderTable::Register(const std::u16string& name, BackendFactory open,
                                       const Dialect* dialect) {
  MutexLock lock(mutex_);
  // Counted under the lock but readable without it, hence atomic. It rises for a new name and a
  // replacement alike.
  version_.fetch_add(1, std::memory_order_acq_rel);
  const size_t i = IndexOf(name);
  if (i == providers_.size()) {
    providers_.push_back(Provider{name, std::move(open), dialect});
    return nullptr;
  }
  Provider& known = providers_[i];
  // The entry keeps its place and the spelling of its name, so registering "sqlite" over "SQLite"
  // still shows "SQLite" in Open's error.
  if (dialect != nullptr) known.dialect = dialect;
  // Handing back the old factory lets a caller wrap it or register it again later.
  return std::exchange(known.open, std::move(open));
}

void ProviderTable::Remove(const std::u16string& name) {
  MutexLock lock(mutex_);
  version_.fetch_add(1, std::memory_order_acq_rel);
  const size_t i = IndexOf(name);
  // Later entries move down one place, so the order of the rest is kept.
  if (i < providers_.size()) providers_.erase(providers_.begin() + static_cast<ptrdiff_t>(i));
}

// Only parses the string and reads the table; no backend is opened.
std::optional<DbEngine> EngineNamedBy(const std::u16string& connect) {
  return ProviderTable::Global().EngineOf(ConnectionString::Parse(connect).provider);
}

}  // namespace quay
