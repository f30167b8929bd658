// ProviderTable: the engines a connection string's Provider may name, each with the function
// that opens its backend. Connection::Open looks the name up here (ASCII case-insensitive), so
// a new engine is one more entry: its backend and dialect, and nothing in Connection or
// Recordset. The process's table holds SQLite and PostgreSQL; tests may add a provider or put
// one in place of another for a while (a wrapper that injects faults). A provider may name its
// dialect, so that a caller learns the engine of a connection string before it connects
// (EngineNamedBy); an open Connection's own dialect says it for every provider.
//
// Thread-safe: lookups and changes take the table's lock, and a backend is opened outside it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shared/db/connection_string.h"
#include "shared/db/db_engine.h"
#include "shared/mutex.h"

namespace quay {

class Backend;
class Dialect;

// Opens a backend for a parsed connection string; failures throw DbError.
using BackendFactory = std::function<std::unique_ptr<Backend>(const ConnectionString&)>;

class ProviderTable {
 public:
  // The process's table: SQLite, PostgreSQL and ODBC.
  static ProviderTable& Global();

  // Opens a backend through the provider that `connect.provider` names; DbError
  // kProviderNotFound, naming the providers there are, for any other name.
  std::unique_ptr<Backend> Open(const ConnectionString& connect) const;

  // The factory of `name` (any case); empty when there is none.
  [[nodiscard]] BackendFactory Find(const std::u16string& name) const;

  // The engine of the provider `name` (any case), told by the dialect it was registered
  // with; nothing for a name that is not there or that named no dialect.
  [[nodiscard]] std::optional<DbEngine> EngineOf(const std::u16string& name) const;

  // Adds `name`, or gives an existing provider of that name (any case) the factory `open`.
  // `dialect` (a shared, lasting one) is the dialect its backends speak; a provider given a
  // new factory keeps its dialect unless another is given. Returns the factory it replaced
  // (empty for a new name).
  BackendFactory Register(const std::u16string& name, BackendFactory open,
                          const Dialect* dialect = nullptr);

  // Removes `name` (any case); nothing happens when there is none.
  void Remove(const std::u16string& name);

  // Grows with every Register and Remove: a session opened under another version may come
  // from a provider that is no longer there (SessionPool does not hand it out again).
  uint64_t Version() const { return version_.load(std::memory_order_acquire); }

 private:
  struct Provider {
    std::u16string name;
    BackendFactory open;
    const Dialect* dialect = nullptr;
  };

  // Where the provider `name` (any case) is in providers_; providers_.size() when it is not.
  size_t IndexOf(const std::u16string& name) const REQUIRES(mutex_);

  mutable Mutex mutex_;
  std::vector<Provider> providers_ GUARDED_BY(mutex_);  // in registration order
  std::atomic<uint64_t> version_{0};
};

// The engine the connection string `connect` names, for a caller that must know it before it
// connects (once connected, ask Connection::dialect()); nothing for a provider the process's
// table does not know the engine of.
[[nodiscard]] std::optional<DbEngine> EngineNamedBy(const std::u16string& connect);

}  // namespace quay
