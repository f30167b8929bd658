// PostgresBackend: "Provider=PostgreSQL;Data Source=HOST[:PORT];Initial Catalog=DB;
// User Id=USER;Password=PW;" through libpq.
//
// The fields go to PQconnectdbParams as separate parameters (never pasted into a conninfo
// text, and dbname is not expanded), with client_encoding UTF8 and DateStyle ISO. Streaming
// queries use single-row mode; static ones fetch the whole result and look their columns up
// in the catalog. date and timestamp columns map to OLE dates directly. Owns one PGconn.
// One thread at a time.
//
// The session (connection, statements, the pipeline of queued statements, transactions,
// COPY) is here; what values are in libpq's terms is postgres_values.h, and the cursors over
// an answer are postgres_cursor.h.
#pragma once

#include <memory>

#include "shared/db/backend.h"
#include "shared/db/connection_string.h"

namespace quay {

std::unique_ptr<Backend> OpenPostgresBackend(const ConnectionString& connect);

}  // namespace quay
