// DbEngine: the database engines the product speaks. An open connection tells its engine
// through its dialect (Connection::dialect().engine()); a caller that must know before it
// connects asks the provider table (EngineNamedBy). Most statements need neither: callers
// branch on the engine only where the engines differ in more than a spelling (catalog
// queries, locks, the bulk load).
#pragma once

namespace quay {

// Odbc: a database behind an ODBC driver; its dialect says which one it is where it can tell
// (OdbcDialect::server()), and the code written for one engine's catalog or locks leaves it out.
enum class DbEngine { Sqlite, Postgres, Odbc };

}  // namespace quay
