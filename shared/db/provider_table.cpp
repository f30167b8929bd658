#include "shared/db/provider_table.h"

#include <algorithm>

#include "shared/db/backend.h"
#include "shared/db/db_error.h"
#include "shared/db/postgres_backend.h"
#include "shared/db/sqlite_backend.h"
#include "shared/text.h"

namespace quay {

ProviderTable& ProviderTable::Global() {
  static ProviderTable* table = [] {
    auto* t = new ProviderTable;  // never destroyed: connections may open during exit
    t->Register(u"SQLite", [](const ConnectionString& cs) {
      return OpenSqliteBackend(cs.dataSource);
    });
    t->Register(u"PostgreSQL", [](const ConnectionString& cs) { return OpenPostgresBackend(cs); });
    return t;
  }();
  return *table;
}

BackendFactory ProviderTable::Find(const std::u16string& name) const {
  MutexLock lock(mutex_);
  for (const auto& [known, open] : providers_) {
    if (EqualsIgnoreCase(known, name)) return open;
  }
  return nullptr;
}

std::unique_ptr<Backend> ProviderTable::Open(const ConnectionString& connect) const {
  if (BackendFactory open = Find(connect.provider)) return open(connect);
  std::u16string names;
  {
    MutexLock lock(mutex_);
    for (size_t i = 0; i < providers_.size(); ++i) {
      if (i > 0) names += i + 1 == providers_.size() ? u" and " : u", ";
      names += providers_[i].first;
    }
  }
  throw DbError(DbError::kProviderNotFound, u"Provider cannot be found: \"" + connect.provider +
                                                u"\" (the providers are " + names + u")");
}

BackendFactory ProviderTable::Register(const std::u16string& name, BackendFactory open) {
  MutexLock lock(mutex_);
  for (auto& [known, factory] : providers_) {
    if (EqualsIgnoreCase(known, name)) return std::exchange(factory, std::move(open));
  }
  providers_.emplace_back(name, std::move(open));
  return nullptr;
}

void ProviderTable::Remove(const std::u16string& name) {
  MutexLock lock(mutex_);
  providers_.erase(std::remove_if(providers_.begin(), providers_.end(),
                                  [&](const auto& p) { return EqualsIgnoreCase(p.first, name); }),
                   providers_.end());
}

}  // namespace quay
