// ProviderTable: the engines a connection string's Provider may name, each with the function
// that opens its backend. Connection::Open looks the name up here (ASCII case-insensitive), so
// a new engine is one more entry: its backend and dialect, and nothing in Connection or
// Recordset. The process's table holds SQLite and PostgreSQL; tests may add a provider or put
// one in place of another for a while (a wrapper that injects faults).
//
// Thread-safe: lookups and changes take the table's lock, and a backend is opened outside it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shared/db/connection_string.h"
#include "shared/mutex.h"

namespace quay {

class Backend;

// Opens a backend for a parsed connection string; failures throw DbError.
using BackendFactory = std::function<std::unique_ptr<Backend>(const ConnectionString&)>;

class ProviderTable {
 public:
  // The process's table: SQLite and PostgreSQL.
  static ProviderTable& Global();

  // Opens a backend through the provider that `connect.provider` names; DbError
  // kProviderNotFound, naming the providers there are, for any other name.
  std::unique_ptr<Backend> Open(const ConnectionString& connect) const;

  // The factory of `name` (any case); empty when there is none.
  [[nodiscard]] BackendFactory Find(const std::u16string& name) const;

  // Adds `name`, or gives an existing provider of that name (any case) the factory `open`.
  // Returns the factory it replaced (empty for a new name).
  BackendFactory Register(const std::u16string& name, BackendFactory open);

  // Removes `name` (any case); nothing happens when there is none.
  void Remove(const std::u16string& name);

 private:
  mutable Mutex mutex_;
  std::vector<std::pair<std::u16string, BackendFactory>> providers_  // in registration order
      GUARDED_BY(mutex_);
};

}  // namespace quay
